/* The suites that VoskKernel publishes for the product's sibling plug-ins:
 * names, versions and the signature of each slot. A table is an array of
 * function pointers; the structs below lay the tables out slot by slot with
 * their declared signatures (a slot without one is a plain TNSlot), so that
 * a table is filled, and may be called, without casts. */
#ifndef TINTORA_HOST_TINTORASUITES_H
#define TINTORA_HOST_TINTORASUITES_H

#include <stdint.h>

#include "host/PluginAPI.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Each member of the tables below is one function pointer of this size. The static_asserts at the
   end compare each table's size with its slot count times sizeof(TNSlot), so adding or dropping a
   member fails to compile unless the count changes with it. */
typedef void (*TNSlot)(void);

#define kTNVoskSuite "TN Vosk Suite"
#define kTNVoskSuiteVersion 11
/* Must equal the 50 members of TNVoskSuite, slots 0 to 49. */
#define kTNVoskSuiteSlots 50
#define kTNVoskODLSuite "TN VoskODL Suite"
#define kTNVoskODLSuiteVersion 4
/* Matches the ten members of TNVoskODLSuite, slots 0 to 9. */
#define kTNVoskODLSuiteSlots 10
#define kTNNotifierSuite "TN RORERO Notifier Suite"
#define kTNNotifierSuiteVersion 2
/* The notifier suite has no struct of its own: it uses TNFourSlotSuite, as the channel-mapping
   suite does. */
#define kTNNotifierSuiteSlots 4
#define kTNServiceSuite "TN Vosk TN Suite"
#define kTNServiceSuiteVersion 1
/* Matches TNServiceSuite's nine members, slots 0 to 8. */
#define kTNServiceSuiteSlots 9
#define kTNInkBookSuite "TN InkBook Suite"
#define kTNInkBookSuiteVersion 6
/* Matches TNInkBookSuite's 34 members, slots 0 to 33. */
#define kTNInkBookSuiteSlots 34
#define kTNChannelMappingSuite "TN ChannelMapping Suite"
#define kTNChannelMappingSuiteVersion 1
/* Has to stay equal to kTNNotifierSuiteSlots, because both are checked against the same
   TNFourSlotSuite. */
#define kTNChannelMappingSuiteSlots 4

/* Notifier types are compared as text: the host's Notify reaches only the active notifiers added
   with this same type string, so sender and receivers must spell it identically. */
#define kTNCanResetNotifier "TNVosk_CanResetNotifier"
#define kTNConnStatNotifier "TN Conn Stat"

/* ---- Kernel suite ---- */
typedef int32_t (*TNVoskReset)(void);                   /* slot 0 */
typedef int32_t (*TNVoskLoadDocument)(const char* path); /* slots 1, 2 */
/* One type shared by twelve slots; changing this signature changes every slot in the list. */
typedef int32_t (*TNVoskSetInteger)(int32_t value);     /* slots 4, 12, 16, 24, 25, 26, 28, 34-36, 45, 47 */
typedef int32_t (*TNVoskSetReal)(double value);         /* slots 11, 13, 14, 18, 27, 42 */
typedef int32_t (*TNVoskNoArgument)(void);              /* slots 15, 19, 23, 32, 33, 43, 44, 48 */
/* The name comes back through the pointer; the caller supplies no buffer of its own. */
typedef int32_t (*TNVoskPlateColorName)(int32_t index, const char** name); /* slot 17 */
typedef int32_t (*TNVoskLastMessage)(const char** text);                  /* slot 21 */
typedef int32_t (*TNVoskInitColorEngine)(void* notifyData);               /* slot 31 */
/* Unlike most slots here, this returns its value directly as a double rather than as a status
   code. */
typedef double (*TNVoskOpacity)(void);                                    /* slot 39 */
/* Slots 37 and 38 form a pair: three doubles go in by value and come back out through three
   pointers. */
typedef int32_t (*TNVoskSetPaper)(double r, double g, double b);         /* slot 37 */
typedef int32_t (*TNVoskGetPaper)(double* r, double* g, double* b);      /* slot 38 */
typedef int32_t (*TNVoskGraphicsVersion)(int32_t* version);              /* slot 7 */
/* The signature carries no element count, so the array size must be agreed outside the call. */
typedef int32_t (*TNVoskExtent)(double* values);                         /* slot 22 */
/* slot 49: separation, output value, output text, text length */
typedef PIErr (*TNVoskPressCurve)(const void* separation, double* value, char* text, int32_t length);

/* The separation record that slot 49 reads. */
typedef struct TNSeparation {
  /* A fixed 64-byte array stored inside the record, so slot 49 gets the whole record through a
     single pointer. */
  char name[64];
  char curveLetter; /* 0: no press curve */
  /* After two char-sized members, the compiler pads up to the double's alignment. Because slot 49
     takes the record as const void*, both sides must build it with this exact layout. */
  double curveValue;
} TNSeparation;

/* ---- Graphics-object suite ---- */
typedef void* (*TNODLNewRequest)(void);                                 /* slot 0 */
typedef void* (*TNODLConvert)(void* request);                           /* slot 1 */
/* Takes the same void* type that slots 0 and 1 return. */
typedef void (*TNODLFreeRequest)(void* request);                        /* slot 2 */
/* The caller provides both the text buffer and its length. */
typedef PIBool (*TNODLRequestText)(void* request, char* text, int32_t length); /* slot 3 */
typedef int32_t (*TNODLTrackingState)(void);                            /* slot 4 */
/* Slot 5 receives this callback together with the argument that is handed back to it. */
typedef int32_t (*TNSessionCallback)(void* argument);
typedef void (*TNODLOpenSession)(TNSessionCallback callback, void* argument, int32_t tag); /* slot 5 */
/* Slots 6 and 7 share this no-argument, no-result type. */
typedef void (*TNODLVoid)(void);                                        /* slots 6, 7 */
typedef PIErr (*TNODLAppend)(void* request, const void* a, const void* b, int32_t c); /* slot 8 */
typedef int32_t (*TNODLReset)(void);                                    /* slot 9 */

/* ---- Service suite ---- */
/* Progress: percentage and text; non-zero cancels. */
typedef int32_t (*TNProgressProc)(int32_t percent, const char* text);
/* Four input texts and one output array; the signature gives no size for outputs. */
typedef int32_t (*TNServiceConnect)(const char* user, const char* password, const char* server,
                                    const char* proxy, int32_t* outputs); /* slot 0 */
typedef int32_t (*TNServiceNoArgument)(void);                            /* slots 1, 2, 4 */
typedef int32_t (*TNServiceLevel)(int32_t* level);                       /* slot 3 */
/* Slots 5 and 6 both take a TNProgressProc; by that type's own comment, a non-zero return from it
   cancels. */
typedef int32_t (*TNServiceSyncAll)(TNProgressProc progress);            /* slot 5 */
typedef int32_t (*TNServiceSyncOne)(const char* library, TNProgressProc progress); /* slot 6 */
typedef int32_t (*TNServiceLibrary)(int32_t index, char* text, int32_t length);     /* slot 7 */
/* Two separate buffers, each with its own length, plus a 32-bit boolean as PluginAPI.h defines
   PIBool. */
typedef int32_t (*TNServiceStatus)(char* shortText, int32_t shortLength, char* longText, int32_t longLength,
                                   int32_t* level, PIBool reuse); /* slot 8 */

/* ---- Ink-book suite ---- */
typedef struct TNInkRef {
  /* Four 32-bit fields with no padding. Slot 8 fills this, slot 20 writes an array of them, and
     slots 9 to 13 and 17 to 19 read it through a pointer. */
  int32_t book, a, b, c;
} TNInkRef;

/* The part of an ink's cache entry that slot 12 hands out. */
typedef struct TNInkColorValues {
  double rgb[3];
  double lab[3];
  /* Each of the two arrays has its own one-byte flag. The struct is padded at its end so that its
     size is a multiple of the double's alignment. */
  uint8_t rgbPresent;
  uint8_t labPresent;
} TNInkColorValues;

typedef int32_t (*TNCountInkBooks)(void);                                   /* 0 */
/* Display names come back as 16-bit code units, while slot 2 returns the plain char name. */
typedef const uint16_t* (*TNGetInkBookDisplayName)(int32_t book);           /* 1 */
typedef const char* (*TNGetInkBookName)(int32_t book);                      /* 2 */
typedef int32_t (*TNFindInkBook)(const char* name);                         /* 3 */
typedef int32_t (*TNInkBookProperty)(int32_t book);                         /* 4, 5, 6 */
/* The search text is 16-bit; the result comes back through four separate outputs. */
typedef void (*TNFindInkInBook)(int32_t book, const uint16_t* search, int32_t* a, int32_t* b, int32_t* c,
                                int32_t* position);                         /* 7 */
typedef int32_t (*TNGetInkReference)(int32_t book, const char* ink, TNInkRef* ref); /* 8 */
typedef const uint16_t* (*TNGetInkDisplayNameW)(const TNInkRef* ref);       /* 9 */
typedef const char* (*TNGetInkName)(const TNInkRef* ref);                   /* 10 */
typedef PIBool (*TNIsInkOpaque)(const TNInkRef* ref);                       /* 11 */
/* Returns a pointer to const data, so the caller reads the values in place. */
typedef const TNInkColorValues* (*TNGetInkColorValues)(const TNInkRef* ref); /* 12 */
typedef int32_t (*TNInkValues)(const TNInkRef* ref, double* output, int32_t second); /* 13 */
/* 14, 25: outputs are buffers of 256 bytes. */
typedef void (*TNFindInkForName)(const char* name, char* book, char* ink);
/* The output buffer holds 256 bytes, and the caller must supply that much. */
typedef int32_t (*TNComposeInkDisplayName)(const char* book, const char* ink, char* output); /* 15 (256 bytes) */
/* Fills up to three outputs: the swatch color, a flag and a swatch reference. */
typedef void (*TNFindSwatchColor)(const char* book, const char* ink, PISwatchColor* color, PIBool* flag,
                                  PISwatchRef* swatch);                     /* 16 */
typedef void (*TNUpdateSwatch)(const TNInkRef* ref, PISwatchRef swatch);    /* 17 */
typedef void (*TNCreateSwatch)(const TNInkRef* ref);                        /* 18 */
typedef PIBool (*TNBuildCustomColor)(const TNInkRef* ref, PICustomColor* color); /* 19 */
/* count sits beside two output arrays, and the signature carries no other capacity, so count is
   the only size the callee sees. */
typedef int32_t (*TNFindClosestInks)(int32_t book, double L, double a, double b, int32_t formula, int32_t count,
                                     TNInkRef* refs, double* differences); /* 20 */
/* Returns an array of names and writes its length to count. */
typedef const char* const* (*TNDeltaENames)(int32_t* count);               /* 21 */
typedef void (*TNProcessEquivalent)(const char* name, double* values, PIBool* flag); /* 22 */
typedef PIBool (*TNIsLibraryBook)(int32_t book);                            /* 23 */
/* text is a 16-bit buffer with the caller's length. */
typedef PIBool (*TNGetBookDisplayNameForColor)(const char* name, uint16_t* text, int32_t length); /* 24 */
typedef int32_t (*TNProcessInkQuery)(const char* name, int32_t a, int32_t b, void* c, void* d); /* 26 */
typedef int32_t (*TNSetInkBookForName)(const char* ink, const char* book); /* 27 */
/* Two caller buffers, each with its own length. */
typedef int32_t (*TNRecordQuery)(int32_t index, char* name, int32_t nameLength, char* book, int32_t bookLength); /* 28 */
typedef int32_t (*TNSetInkBookForNameFlag)(const char* ink, const char* book, int32_t flag); /* 29 */
typedef PIErr (*TNConvertName)(const char* a, const char* b, char* output, int32_t length); /* 30 */
/* Takes two host arrays, which are reference-counted through the array suite. */
typedef PIErr (*TNNamePairs)(PIArrayRef first, PIArrayRef second);         /* 31 */
typedef PIBool (*TNNameFlag)(const char* name);                             /* 32, 33 */

/* ---- Notifier and channel-mapping suites ---- */
typedef int32_t (*TNFourSlot)(void* argument);

/* ---- The tables, slot by slot ---- */
typedef struct TNVoskSuite {
  /* Member order is the slot number, so moving a member changes which function sits at which index
     without any compile error. */
  TNVoskReset Reset;                       /* 0 */
  TNVoskLoadDocument LoadDocument;         /* 1 */
  /* Shares slot 1's signature. */
  TNVoskLoadDocument LoadHostDocument;     /* 2 */
  TNSlot DrawPreview;                      /* 3 */
  TNVoskSetInteger SetPreviewMode;         /* 4 */
  TNSlot PreviewQuery;                     /* 5 */
  TNSlot CollectObjects;                   /* 6 */
  TNVoskGraphicsVersion GraphicsVersion;   /* 7 */
  TNSlot DocumentQuery;                    /* 8 */
  TNSlot ListItems;                        /* 9 */
  TNSlot SwitchItems;                      /* 10 */
  TNVoskSetReal SetReal11;                 /* 11 */
  TNVoskSetInteger SetInteger12;           /* 12 */
  TNVoskSetReal SetReal13;                 /* 13 */
  TNVoskSetReal SetRangeLow;               /* 14 */
  TNVoskNoArgument PlateColorCount;        /* 15 */
  TNVoskSetInteger SetInteger16;           /* 16 */
  TNVoskPlateColorName PlateColorName;     /* 17 */
  TNVoskSetReal SetScreening;              /* 18 */
  TNVoskNoArgument Reseed;                 /* 19 */
  TNSlot ScreeningOffsets;                 /* 20 */
  TNVoskLastMessage LastMessage;           /* 21 */
  TNVoskExtent Extent;                     /* 22 */
  TNVoskNoArgument HasTrapLayer;           /* 23 */
  TNVoskSetInteger ApplyTrapLayers;        /* 24 */
  TNVoskSetInteger Quality;                /* 25 */
  TNVoskSetInteger PercentageTable;        /* 26 */
  TNVoskSetReal Opacity;                   /* 27 */
  TNVoskSetInteger SetInteger28;           /* 28 */
  TNSlot ShowSeparations;                  /* 29 */
  TNVoskSetInteger EngineSwitch;           /* 30 */
  /* The only kernel slot that takes a void* argument. */
  TNVoskInitColorEngine InitColorEngine;   /* 31 */
  TNVoskNoArgument Loaded;                 /* 32 */
  TNVoskNoArgument NoOperation;            /* 33 */
  TNVoskSetInteger SetInteger34;           /* 34 */
  TNVoskSetInteger SetInteger35;           /* 35 */
  TNVoskSetInteger SetInteger36;           /* 36 */
  TNVoskSetPaper SetPaper;                 /* 37 */
  TNVoskGetPaper GetPaper;                 /* 38 */
  /* The reader of slot 27's value returns a double, not a status. */
  TNVoskOpacity GetOpacity;                /* 39 */
  TNSlot Highlight;                        /* 40 */
  TNSlot BuildPressCurves;                 /* 41 */
  TNVoskSetReal SetReal42;                 /* 42 */
  TNVoskNoArgument TakeConversionPolicy;   /* 43 */
  TNVoskNoArgument ColorEngineFlag;        /* 44 */
  TNVoskSetInteger HideSwitch;             /* 45 */
  TNSlot PreviewQuery2;                    /* 46 */
  TNVoskSetInteger SetInteger47;           /* 47 */
  TNVoskNoArgument PreviewFlag;            /* 48 */
  /* The last slot, 49, which brings the table to kTNVoskSuiteSlots. */
  TNVoskPressCurve PressCurve;             /* 49 */
} TNVoskSuite;

typedef struct TNVoskODLSuite {
  TNODLNewRequest NewRequest;         /* 0 */
  TNODLConvert Convert;               /* 1 */
  TNODLFreeRequest FreeRequest;       /* 2 */
  TNODLRequestText RequestText;       /* 3 */
  TNODLTrackingState TrackingState;   /* 4 */
  TNODLOpenSession OpenSession;       /* 5 */
  TNODLVoid CloseSession;             /* 6 */
  TNODLVoid CancelSession;            /* 7 */
  TNODLAppend AppendTriple;           /* 8 */
  /* Last slot, 9. */
  TNODLReset ResetTracker;            /* 9 */
} TNVoskODLSuite;

typedef struct TNServiceSuite {
  TNServiceConnect Connect;             /* 0 */
  TNServiceNoArgument Disconnect;       /* 1 */
  /* Occupies slot 2 so that the slots after it keep their indices. */
  TNServiceNoArgument Reserved;         /* 2 */
  TNServiceLevel LibraryLevel;          /* 3 */
  TNServiceNoArgument ClearCache;       /* 4 */
  TNServiceSyncAll SyncAll;             /* 5 */
  TNServiceSyncOne SyncOne;             /* 6 */
  TNServiceLibrary Library;             /* 7 */
  TNServiceStatus ConnectionStatus;     /* 8 */
} TNServiceSuite;

typedef struct TNInkBookSuite {
  TNCountInkBooks CountInkBooks;                                /* 0 */
  TNGetInkBookDisplayName GetInkBookDisplayName;                /* 1 */
  TNGetInkBookName GetInkBookName;                              /* 2 */
  TNFindInkBook FindInkBook;                                    /* 3 */
  /* Slots 4 to 6 share one signature and differ only in position. */
  TNInkBookProperty BookProperty0;                              /* 4 */
  TNInkBookProperty BookProperty1;                              /* 5 */
  TNInkBookProperty BookProperty2;                              /* 6 */
  TNFindInkInBook FindInkInBook;                                /* 7 */
  TNGetInkReference GetInkReference;                            /* 8 */
  TNGetInkDisplayNameW GetInkDisplayNameW;                      /* 9 */
  TNGetInkName GetInkName;                                      /* 10 */
  TNIsInkOpaque IsInkOpaque;                                    /* 11 */
  TNGetInkColorValues GetInkColorValues;                        /* 12 */
  TNInkValues InkValues;                                        /* 13 */
  TNFindInkForName FindInkForName;                              /* 14 */
  TNComposeInkDisplayName ComposeInkDisplayName;                /* 15 */
  TNFindSwatchColor FindSwatchColor;                            /* 16 */
  TNUpdateSwatch UpdateSwatch;                                  /* 17 */
  TNCreateSwatch CreateSwatch;                                  /* 18 */
  TNBuildCustomColor BuildCustomColor;                          /* 19 */
  TNFindClosestInks FindClosestInks;                            /* 20 */
  TNDeltaENames DeltaENames;                                    /* 21 */
  TNProcessEquivalent ProcessEquivalent;                        /* 22 */
  TNIsLibraryBook IsLibraryBook;                                /* 23 */
  TNGetBookDisplayNameForColor GetBookDisplayNameForColor;      /* 24 */
  /* Same type as slot 14, so its two outputs are also 256-byte buffers. */
  TNFindInkForName FindInkForNameWithoutRecord;                 /* 25 */
  TNProcessInkQuery ProcessInkQuery;                            /* 26 */
  TNSetInkBookForName SetInkBookForName;                        /* 27 */
  TNRecordQuery RecordQuery;                                    /* 28 */
  TNSetInkBookForNameFlag SetInkBookForNameFlag;                /* 29 */
  TNConvertName ConvertName;                                    /* 30 */
  TNNamePairs NamePairs;                                        /* 31 */
  TNNameFlag IsStandardBookColor;                               /* 32 */
  /* Last slot, 33. */
  TNNameFlag IsLibraryBookColor;                                /* 33 */
} TNInkBookSuite;

typedef struct TNFourSlotSuite {
  /* One array of four pointers, indexed 0 to 3, serves both the notifier and the channel-mapping
     tables. */
  TNFourSlot slot[4];
} TNFourSlotSuite; /* the notifier and channel-mapping suites */

#ifdef __cplusplus
}

/* These checks sit inside the C++ branch, so a C build of this header skips them. */
static_assert(sizeof(TNVoskSuite) == kTNVoskSuiteSlots * sizeof(TNSlot));
static_assert(sizeof(TNVoskODLSuite) == kTNVoskODLSuiteSlots * sizeof(TNSlot));
static_assert(sizeof(TNServiceSuite) == kTNServiceSuiteSlots * sizeof(TNSlot));
static_assert(sizeof(TNInkBookSuite) == kTNInkBookSuiteSlots * sizeof(TNSlot));
/* The two asserts test the same struct, so the two slot counts can only change together. */
static_assert(sizeof(TNFourSlotSuite) == kTNNotifierSuiteSlots * sizeof(TNSlot));
static_assert(sizeof(TNFourSlotSuite) == kTNChannelMappingSuiteSlots * sizeof(TNSlot));
#endif

#endif /* TINTORA_HOST_TINTORASUITES_H */
