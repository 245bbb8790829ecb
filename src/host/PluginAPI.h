/* The plug-in interface between a host application and its plug-in modules:
 * the entry point, the message records and the host suites (named, versioned
 * tables of functions). Shared by the VoskKernel module and the host emulator;
 * plain C so that any plug-in can use it.
 *
 * Conventions: every function returns a PIErr (0 = success, otherwise a
 * four-character code) unless stated; texts are zero-terminated UTF-8; a text
 * handed out by the host stays valid until the object it belongs to changes
 * or is disposed. Booleans are 32-bit integers (0 = false). */
#ifndef TINTORA_HOST_PLUGINAPI_H
#define TINTORA_HOST_PLUGINAPI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t PIErr;
typedef int32_t PIBool;

#define PI_FOURCC(a, b, c, d) \
  ((PIErr)(((uint32_t)(a) << 24) | ((uint32_t)(b) << 16) | ((uint32_t)(c) << 8) | (uint32_t)(d)))

#define kPINoErr 0
#define kPISuiteNotFoundErr PI_FOURCC('S', '!', 'F', 'd')
#define kPIBadParameterErr PI_FOURCC('P', 'A', 'R', 'M')
#define kPIBufferTooSmallErr PI_FOURCC('S', 'M', 'A', 'L')
#define kPIOutOfMemoryErr PI_FOURCC('!', 'M', 'E', 'M')
#define kPICantErr PI_FOURCC('C', 'A', 'N', 'T')
#define kPINotImplementedErr PI_FOURCC('N', 'I', 'M', 'P')
#define kPINoDocumentErr PI_FOURCC('D', 'O', 'C', '?')
#define kPINoSuchKeyErr PI_FOURCC('K', 'E', 'Y', '?')
#define kPIWrongTypeErr PI_FOURCC('T', 'Y', 'P', '?')
#define kPIRangeErr PI_FOURCC('R', 'N', 'G', '?')
#define kPIDuplicateErr PI_FOURCC('D', 'U', 'P', '!')
/* Check word of a valid message record. */
#define kPIMessageCheck PI_FOURCC('S', 'P', 'C', 'k')

/* Opaque references handed out by the host. */
typedef struct PIPluginOpaque* PIPluginRef;
typedef struct PIAccessOpaque* PIAccessRef;
typedef struct PISuiteOpaque* PISuiteRef;
typedef struct PINotifierOpaque* PINotifierHandle;
typedef struct PITimerOpaque* PITimerHandle;
typedef struct PIFilePathOpaque* PIFilePathRef;
typedef struct PIUnicodeStringOpaque* PIUnicodeStringRef;
typedef struct PIDocumentOpaque* PIDocumentHandle;
typedef struct PIDictionaryOpaque* PIDictionaryRef;
typedef struct PIArrayOpaque* PIArrayRef;
typedef struct PIEntryOpaque* PIEntryRef;
typedef struct PICustomColorOpaque* PICustomColorHandle;
typedef struct PISwatchListOpaque* PISwatchListRef;
typedef struct PISwatchOpaque* PISwatchRef;
typedef struct PIUndoTransactionOpaque* PIUndoTransactionRef;

/* ---- Callers and selectors ---- */
#define kPIInterfaceCaller "SP Interface"
#define kPIStartupSelector "Startup"
#define kPIShutdownSelector "Shutdown"
#define kPINotifierCaller "AI Notifier"
#define kPINotifySelector "AI Notify"
#define kPITimerCaller "AI Timer"
#define kPIGoSelector "AI Go"
#define kPIApplicationStartedNotifier "AI Application Started Notifier"
#define kPIApplicationShutdownNotifier "AI Application Shutdown Notifier"

/* ---- Message records ---- */
struct PIBasicSuite;

/* Common head of every message. */
typedef struct PIMessageData {
  int32_t check; /* kPIMessageCheck */
  PIPluginRef self;
  void* globals;
  const struct PIBasicSuite* basic;
} PIMessageData;

/* Messages for one registered object: the first word after the head is its
 * handle (notifier, timer, menu item, filter, file format, annotator, group). */
typedef struct PIHandleMessage {
  PIMessageData d;
  void* handle;
} PIHandleMessage;

typedef struct PINotifierMessage {
  PIMessageData d;
  PINotifierHandle notifier;
  const char* type;
  void* notifyData;
} PINotifierMessage;

typedef struct PITimerMessage {
  PIMessageData d;
  PITimerHandle timer;
} PITimerMessage;

/* The exported entry point of every plug-in module. */
typedef PIErr (*PIPluginMainProc)(const char* caller, const char* selector, void* message);
#define kPIPluginMainName "PluginMain"

/* ---- "SP Basic Suite" 4 ---- */
#define kPIBasicSuite "SP Basic Suite"
#define kPIBasicSuiteVersion 4
typedef struct PIBasicSuite {
  PIErr (*AcquireSuite)(const char* name, int32_t version, const void** suite);
  PIErr (*ReleaseSuite)(const char* name, int32_t version);
  PIBool (*IsEqual)(const char* a, const char* b);
  PIErr (*AllocateBlock)(size_t size, void** block);
  PIErr (*FreeBlock)(void* block);
  PIErr (*ReallocateBlock)(void* block, size_t newSize, void** newBlock);
  PIErr (*Undefined)(void);
} PIBasicSuite;

/* ---- "SP Access Suite" 3 ---- */
#define kPIAccessSuite "SP Access Suite"
#define kPIAccessSuiteVersion 3
typedef struct PIAccessSuite {
  PIErr (*GetPluginAccess)(PIPluginRef plugin, PIAccessRef* access);
  PIErr (*GetAccessPath)(PIAccessRef access, const char** path);
} PIAccessSuite;

/* ---- "SP Blocks Suite" 2 ---- */
#define kPIBlocksSuite "SP Blocks Suite"
#define kPIBlocksSuiteVersion 2
typedef struct PIBlocksSuite {
  PIErr (*AllocateBlock)(size_t size, const char* debugName, void** block);
  PIErr (*FreeBlock)(void* block);
  PIErr (*ReallocateBlock)(void* block, size_t newSize, const char* debugName, void** newBlock);
} PIBlocksSuite;

/* ---- "SP Suites Suite" 2: publication of suites by plug-ins ---- */
#define kPISuitesSuite "SP Suites Suite"
#define kPISuitesSuiteVersion 2
typedef struct PISuitesSuite {
  PIErr (*AddSuite)(PIPluginRef host, const char* name, int32_t apiVersion, int32_t internalVersion,
                    const void* table, PISuiteRef* suite);
  PIErr (*AcquireSuite)(const char* name, int32_t apiVersion, int32_t internalVersion, const void** suite);
  PIErr (*ReleaseSuite)(const char* name, int32_t apiVersion, int32_t internalVersion);
  PIErr (*CountSuites)(int32_t* count);
} PISuitesSuite;

/* ---- "SP Plug-ins Suite" 6 ---- */
#define kPIPluginsSuite "SP Plug-ins Suite"
#define kPIPluginsSuiteVersion 6
typedef struct PIPluginsSuite {
  PIErr (*SetPluginName)(PIPluginRef plugin, const char* name);
  PIErr (*GetPluginName)(PIPluginRef plugin, const char** name);
} PIPluginsSuite;

/* ---- "AI Runtime Suite" 13 ---- */
#define kPIRuntimeSuite "AI Runtime Suite"
#define kPIRuntimeSuiteVersion 13
typedef struct PIRuntimeSuite {
  PIErr (*GetAppName)(const char** name);
  PIErr (*GetAppMajorVersion)(int32_t* major);
  PIErr (*GetAppMinorVersion)(int32_t* minor);
} PIRuntimeSuite;

/* ---- "AI Notifier Suite" 4 ---- */
#define kPINotifierSuite "AI Notifier Suite"
#define kPINotifierSuiteVersion 4
typedef struct PINotifierSuite {
  PIErr (*AddNotifier)(PIPluginRef plugin, const char* name, const char* type, PINotifierHandle* notifier);
  /* Sends the notification of `type` to every active notifier of that type. */
  PIErr (*Notify)(const char* type, void* notifyData);
  PIErr (*SetNotifierActive)(PINotifierHandle notifier, PIBool active);
  PIErr (*GetNotifierActive)(PINotifierHandle notifier, PIBool* active);
} PINotifierSuite;

/* ---- "AI Timer Suite" 5 (periods in ticks of 1/60 second) ---- */
#define kPITimerSuite "AI Timer Suite"
#define kPITimerSuiteVersion 5
typedef struct PITimerSuite {
  PIErr (*AddTimer)(PIPluginRef plugin, const char* name, int32_t period, PITimerHandle* timer);
  PIErr (*SetTimerActive)(PITimerHandle timer, PIBool active);
  PIErr (*SetTimerPeriod)(PITimerHandle timer, int32_t period);
} PITimerSuite;

/* ---- "AI File Path Suite" 6 ---- */
#define kPIFilePathSuite "AI File Path Suite"
#define kPIFilePathSuiteVersion 6
typedef struct PIFilePathSuite {
  PIErr (*NewFilePath)(PIFilePathRef* path);
  PIErr (*DisposeFilePath)(PIFilePathRef path);
  PIErr (*SetFromText)(PIFilePathRef path, const char* text);
  /* The full path as text (valid until the path changes or is disposed). */
  PIErr (*GetAsText)(PIFilePathRef path, const char** text);
} PIFilePathSuite;

/* ---- "AI Folders Suite" 5 ---- */
#define kPIFoldersSuite "AI Folders Suite"
#define kPIFoldersSuiteVersion 5
/* Folder kinds as the host numbers them. */
#define kPIFolderApplication 1
#define kPIFolderPlugins 24
typedef struct PIFoldersSuite {
  PIErr (*FindFolder)(int32_t kind, PIBool create, PIFilePathRef path);
} PIFoldersSuite;

/* ---- "AI Unicode String Suite" 8 ---- */
#define kPIUnicodeStringSuite "AI Unicode String Suite"
#define kPIUnicodeStringSuiteVersion 8
typedef struct PIUnicodeStringSuite {
  PIErr (*NewFromUTF8)(const char* text, PIUnicodeStringRef* string);
  PIErr (*NewFromUTF16)(const uint16_t* text, size_t length, PIUnicodeStringRef* string);
  PIErr (*Dispose)(PIUnicodeStringRef string);
  PIErr (*GetUTF8)(PIUnicodeStringRef string, const char** text);
  /* UTF-16 code units (zero-terminated) and their count. */
  PIErr (*GetUTF16)(PIUnicodeStringRef string, const uint16_t** text, size_t* length);
} PIUnicodeStringSuite;

/* ---- "AI User Suite" 17 ---- */
#define kPIUserSuite "AI User Suite"
#define kPIUserSuiteVersion 17
typedef struct PIUserSuite {
  /* A modal alert with one button. */
  PIErr (*ShowAlert)(const char* title, const char* message, const char* button);
  /* Gives back an object that the host lent to a plug-in. */
  PIErr (*ReleaseHostObject)(void* object);
} PIUserSuite;

/* ---- "AI Document Suite" 17 ---- */
#define kPIDocumentSuite "AI Document Suite"
#define kPIDocumentSuiteVersion 17
typedef struct PIDocumentSuite {
  PIErr (*GetCurrentDocument)(PIDocumentHandle* document); /* kPINoDocumentErr without one */
  PIErr (*GetDictionary)(PIDocumentHandle document, PIDictionaryRef* dictionary); /* a new reference */
  PIBool (*IsDocumentValid)(PIDocumentHandle document);
  PIErr (*GetDocumentName)(PIDocumentHandle document, const char** name);
  PIErr (*CountDocuments)(int32_t* count);
  PIErr (*GetNthDocument)(int32_t index, PIDocumentHandle* document);
} PIDocumentSuite;

/* ---- Dictionary values: entries of the entry suite ---- */
#define kPIEntryUnknown 0
#define kPIEntryInteger 1
#define kPIEntryBoolean 2
#define kPIEntryReal 3
#define kPIEntryString 4
#define kPIEntryDictionary 5
#define kPIEntryArray 6
#define kPIEntryUnicodeString 7

/* ---- "AI Dictionary Suite" 10: reference-counted dictionaries ---- */
#define kPIDictionarySuite "AI Dictionary Suite"
#define kPIDictionarySuiteVersion 10
typedef int32_t PIDictKey; /* registered key, 0 = none */
typedef struct PIDictionarySuite {
  PIDictKey (*Key)(const char* name);
  const char* (*GetKeyName)(PIDictKey key);
  PIErr (*CreateDictionary)(PIDictionaryRef* dictionary);
  PIErr (*AddRef)(PIDictionaryRef dictionary);
  PIErr (*Release)(PIDictionaryRef dictionary);
  PIBool (*IsKnown)(PIDictionaryRef dictionary, PIDictKey key);
  PIErr (*DeleteEntry)(PIDictionaryRef dictionary, PIDictKey key);
  PIErr (*GetEntryType)(PIDictionaryRef dictionary, PIDictKey key, int32_t* type);
  PIErr (*GetEntry)(PIDictionaryRef dictionary, PIDictKey key, PIEntryRef* entry); /* a new reference */
  PIErr (*SetEntry)(PIDictionaryRef dictionary, PIDictKey key, PIEntryRef entry);
  PIErr (*GetIntegerEntry)(PIDictionaryRef dictionary, PIDictKey key, int32_t* value);
  PIErr (*SetIntegerEntry)(PIDictionaryRef dictionary, PIDictKey key, int32_t value);
  PIErr (*GetStringEntry)(PIDictionaryRef dictionary, PIDictKey key, const char** value);
  PIErr (*SetStringEntry)(PIDictionaryRef dictionary, PIDictKey key, const char* value);
  PIErr (*GetUnicodeStringEntry)(PIDictionaryRef dictionary, PIDictKey key, PIUnicodeStringRef value);
  PIErr (*SetUnicodeStringEntry)(PIDictionaryRef dictionary, PIDictKey key, PIUnicodeStringRef value);
} PIDictionarySuite;

/* ---- "AI Array Suite" 6: reference-counted arrays of entries ---- */
#define kPIArraySuite "AI Array Suite"
#define kPIArraySuiteVersion 6
typedef struct PIArraySuite {
  PIErr (*CreateArray)(PIArrayRef* array);
  PIErr (*AddRef)(PIArrayRef array);
  PIErr (*Release)(PIArrayRef array);
  int32_t (*Size)(PIArrayRef array);
  PIErr (*Resize)(PIArrayRef array, int32_t size);
  PIErr (*GetEntry)(PIArrayRef array, int32_t index, PIEntryRef* entry); /* a new reference */
  PIErr (*SetEntry)(PIArrayRef array, int32_t index, PIEntryRef entry);
  PIErr (*AppendEntry)(PIArrayRef array, PIEntryRef entry);
  PIErr (*DeleteEntry)(PIArrayRef array, int32_t index);
} PIArraySuite;

/* ---- "AI Entry Suite" 7: values of dictionaries and arrays ---- */
#define kPIEntrySuite "AI Entry Suite"
#define kPIEntrySuiteVersion 7
typedef struct PIEntrySuite {
  PIErr (*AddRef)(PIEntryRef entry);
  PIErr (*Release)(PIEntryRef entry);
  int32_t (*GetType)(PIEntryRef entry);
  PIErr (*ToInteger)(PIEntryRef entry, int32_t* value);
  PIErr (*ToReal)(PIEntryRef entry, double* value);
  PIErr (*ToString)(PIEntryRef entry, const char** value);
  PIErr (*ToDictionary)(PIEntryRef entry, PIDictionaryRef* value); /* a new reference */
  PIErr (*ToArray)(PIEntryRef entry, PIArrayRef* value);           /* a new reference */
  PIEntryRef (*FromInteger)(int32_t value);
  PIEntryRef (*FromReal)(double value);
  PIEntryRef (*FromString)(const char* value);
  PIEntryRef (*FromDictionary)(PIDictionaryRef value);
  PIEntryRef (*FromArray)(PIArrayRef value);
  PIEntryRef (*FromUnicodeString)(PIUnicodeStringRef value);
  PIErr (*ToUnicodeString)(PIEntryRef entry, PIUnicodeStringRef value);
} PIEntrySuite;

/* ---- Colors ---- */
#define kPIColorNone 0
#define kPIColorFourColor 1
#define kPIColorCustom 2
#define kPICustomFourColor 0
#define kPICustomLab 1
#define kPICustomRGB 2
#define kPICustomSpot 0x1
#define kPICustomRegistration 0x2

typedef struct PICustomColor {
  int32_t kind; /* kPICustomFourColor, kPICustomLab, kPICustomRGB */
  double c[4];  /* cyan magenta yellow black, L a b, or red green blue (0 to 1) */
  int32_t flags;
} PICustomColor;

typedef struct PISwatchColor {
  int32_t kind; /* kPIColorNone, kPIColorFourColor, kPIColorCustom */
  double c[4];  /* four-color values 0 to 1 */
  PICustomColorHandle custom;
  double tint;
} PISwatchColor;

/* ---- "AI Custom Color Suite" 8 ---- */
#define kPICustomColorSuite "AI Custom Color Suite"
#define kPICustomColorSuiteVersion 8
typedef struct PICustomColorSuite {
  PIErr (*NewCustomColor)(const PICustomColor* color, const char* name, PICustomColorHandle* custom);
  PIErr (*DeleteCustomColor)(PICustomColorHandle custom);
  PIErr (*GetCustomColor)(PICustomColorHandle custom, PICustomColor* color);
  PIErr (*SetCustomColor)(PICustomColorHandle custom, const PICustomColor* color);
  PIErr (*GetCustomColorName)(PICustomColorHandle custom, const char** name);
  PIErr (*FindCustomColor)(const char* name, PICustomColorHandle* custom);
  PIErr (*CountCustomColors)(int32_t* count);
} PICustomColorSuite;

/* ---- "AI Swatch List Suite" 7 (a null list is the current document's) ---- */
#define kPISwatchListSuite "AI Swatch List Suite"
#define kPISwatchListSuiteVersion 7
typedef struct PISwatchListSuite {
  PIErr (*GetSwatchList)(PIDocumentHandle document, PISwatchListRef* list);
  int32_t (*CountSwatches)(PISwatchListRef list);
  PISwatchRef (*GetNthSwatch)(PISwatchListRef list, int32_t index);
  PISwatchRef (*InsertNthSwatch)(PISwatchListRef list, int32_t index); /* -1 = at the end */
  PIErr (*RemoveSwatch)(PISwatchListRef list, PISwatchRef swatch, PIBool deleteCustomColor);
  PISwatchRef (*GetSwatchByName)(PISwatchListRef list, const char* name);
  PIErr (*GetSwatchName)(PISwatchRef swatch, const char** name);
  PIErr (*SetSwatchName)(PISwatchRef swatch, const char* name);
  PIErr (*GetSwatchColor)(PISwatchRef swatch, PISwatchColor* color);
  PIErr (*SetSwatchColor)(PISwatchRef swatch, const PISwatchColor* color);
} PISwatchListSuite;

/* ---- "AI Color Conversion Suite" 10 ---- */
#define kPIColorConversionSuite "AI Color Conversion Suite"
#define kPIColorConversionSuiteVersion 10
#define kPIOverrideColorConversionSuite "Override AI Color Conversion Suite"
#define kPIOverrideColorConversionSuiteVersion 8
#define kPISpaceGray 0
#define kPISpaceRGB 1
#define kPISpaceCMYK 2
#define kPISpaceLab 3
typedef struct PIColorConversionSuite {
  /* Converts one color; values are single-precision (Lab as L 0..100, a and b; others 0..1). */
  PIErr (*ConvertSampleColor)(int32_t sourceSpace, const float* source, int32_t destSpace, float* dest,
                              PIBool* inGamut);
  PIErr (*GetConversionPolicy)(int32_t* policy);
} PIColorConversionSuite;

/* ---- "AI Undo Suite" 2 ---- */
#define kPIUndoSuite "AI Undo Suite"
#define kPIUndoSuiteVersion 2
typedef struct PIUndoSuite {
  PIErr (*CountTransactions)(int32_t* past, int32_t* future);
  /* Index -1 is the newest undoable transaction, -2 the one before, ...;
   * 0, 1, ... are the redoable ones, the next redo first. */
  PIErr (*GetNthTransaction)(int32_t index, PIUndoTransactionRef* transaction);
  PIErr (*SetTag)(const char* tagString, int32_t tagInteger); /* on the current (newest) transaction */
  PIErr (*GetTransactionTag)(PIUndoTransactionRef transaction, const char** tagString, int32_t* tagInteger);
  PIErr (*UndoChanges)(void);
  PIErr (*RedoChanges)(void);
} PIUndoSuite;

/* ---- "AI Action Manager Suite" 5 ---- */
#define kPIActionManagerSuite "AI Action Manager Suite"
#define kPIActionManagerSuiteVersion 5
/* A table of 40 slots; the module relies only on slots 24 to 26. The host's
 * table is writable: a plug-in may put its own functions into those slots. */
typedef PIErr (*PIActionProc)(void* a, void* b, void* c);
typedef struct PIActionManagerSuite {
  PIActionProc slots[40];
} PIActionManagerSuite;

/* ---- Sibling plug-in suites that the module uses ---- */
#define kPIDiagnosticsSuite "ZERAVOD Suite"
#define kPIDiagnosticsSuiteVersion 1
typedef struct PIDiagnosticsSuite {
  PIErr (*SetLevel)(int32_t level);
  PIErr (*Log)(const char* source, const char* category, const char* text);
  PIErr (*Flush)(void);
} PIDiagnosticsSuite;

#define kPIPreferencesSuite "TN Preferences Suite"
#define kPIPreferencesSuiteVersion 1
typedef struct PIPreferencesSuite {
  /* The outputs hold the default on entry and keep it when nothing is stored. */
  PIErr (*GetInteger)(const char* section, const char* key, int32_t* value);
  PIErr (*PutInteger)(const char* section, const char* key, int32_t value);
  PIErr (*GetIntegerNoSection)(const char* section, const char* key, int32_t* value);
  PIErr (*GetReal)(const char* section, const char* key, double* value);
  PIErr (*PutReal)(const char* section, const char* key, double value);
  PIErr (*PutText)(const char* section, const char* key, const char* value);
  /* value is a buffer of 512 bytes. */
  PIErr (*GetText)(const char* section, const char* key, char* value);
} PIPreferencesSuite;

#define kPIInkSuite "TN Ink Suite"
#define kPIInkSuiteVersion 17
#define kPIInkSuiteSlots 120
/* Slot 105 registers a named ink: (name, angle, frequency, flag, text). */
typedef PIErr (*PIInkRegisterProc)(const char* name, double angle, double frequency, int32_t flag,
                                   const char* text);
typedef struct PIInkSuite {
  void (*slots[kPIInkSuiteSlots])(void);
} PIInkSuite;

/* Suites the host offers without their functions mattering to the module. */
#define kPIPanelSuite "AI Panel Suite"
#define kPIPanelFlyoutMenuSuite "AI Panel Flyout Menu Suite"
#define kPIContextSuite "AI Context Suite"
#define kPIMenuSuite "AI Menu Suite"
#define kPIArtboardSuite "AI Artboard Suite"
#define kPIURLSuite "AI URL Suite"
#define kPIShapeConstructionSuite "AI Shape Construction Suite"

/* ---- "AI Layer Suite" 19 ---- */
#define kPILayerSuite "AI Layer Suite"
#define kPILayerSuiteVersion 19
typedef struct PILayerSuite {
  PIErr (*CountLayers)(int32_t* count);
  PIErr (*GetNthLayerName)(int32_t index, const char** name);
  PIErr (*InsertLayer)(const char* name, int32_t* index);
} PILayerSuite;

#ifdef __cplusplus
}
#endif

#endif /* TINTORA_HOST_PLUGINAPI_H */
