// Documents of the host emulator: a dictionary, swatches, custom colors,
// layers and an undo history; saved as JSON files of the emulator's own
// format ("tintora-host document", version 1).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "host/PluginAPI.h"

namespace hostemu {

// Reference-counted objects handed to plug-ins as opaque references.
class RefObject {
 public:
  virtual ~RefObject() = default;
  void AddRef() { ++refs_; }
  void Release() {
    if (--refs_ == 0) delete this;
  }

 private:
  int refs_ = 1;
};

template <class T>
class Ref {
 public:
  Ref() = default;
  static Ref Adopt(T* p) {
    Ref r;
    r.p_ = p;
    return r;
  }
  static Ref Share(T* p) {
    if (p) p->AddRef();
    return Adopt(p);
  }
  Ref(const Ref& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  Ref& operator=(const Ref& o) {
    Ref tmp(o);
    std::swap(p_, tmp.p_);
    return *this;
  }
  ~Ref() {
    if (p_) p_->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

class Dict;
class Array;

struct Unicode {
  std::u16string text;
  bool operator==(const Unicode&) const = default;
};

using Value = std::variant<std::monostate, int32_t, bool, double, std::string, Ref<Dict>, Ref<Array>, Unicode>;
int32_t ValueType(const Value& v);  // kPIEntry...

// An entry handed out by the entry suite: a value (dictionaries and arrays shared).
class Entry : public RefObject {
 public:
  explicit Entry(Value v) : value(std::move(v)) {}
  Value value;
};

class Dict : public RefObject {
 public:
  std::map<std::string, Value> entries;
};

class Array : public RefObject {
 public:
  std::vector<Value> items;
};

struct CustomColor {
  std::string name;
  PICustomColor color{};
};

struct Swatch {
  std::string name;
  PISwatchColor color{};
};

// What undo puts back: the document's lists. Their objects are shared, so a
// swatch that undo takes out and redo puts back is the same swatch.
struct Content {
  std::vector<std::shared_ptr<Swatch>> swatches;
  std::vector<std::shared_ptr<CustomColor>> customColors;
  std::vector<std::string> layers;
};

struct Transaction {
  std::string label;
  std::string tagString;
  int32_t tagInteger = 0;
  // The content before the change and after it; a transaction read from a
  // saved document has none (its content was not saved) and reverts nothing.
  std::optional<Content> before, after;
};

class Document {
 public:
  Document();
  std::string name;
  std::string path;  // file it was opened from or saved to
  Ref<Dict> dictionary;
  std::vector<std::shared_ptr<Swatch>> swatches;
  std::vector<std::shared_ptr<CustomColor>> customColors;
  std::vector<std::string> layers;
  std::vector<Transaction> past;    // undoable, oldest first
  std::vector<Transaction> future;  // redoable, next redo last

  CustomColor* FindCustomColor(const std::string& name) const;
  Swatch* FindSwatch(const std::string& name) const;
  bool OwnsCustomColor(const CustomColor* c) const;
  bool OwnsSwatch(const Swatch* s) const;
  Content Snapshot() const;
  // A new undoable transaction for a change made from `before` to the present
  // content (the redo history is dropped).
  void Record(const std::string& label, Content before);
  // Undo puts the content back as it was before the last transaction (and
  // keeps the present content for redo).
  bool Undo();
  bool Redo();
};

class Documents {
 public:
  Document* New(const std::string& name);
  // Opens a saved document; null with `error` set when the file is not one.
  Document* Open(const std::string& path, std::string* error = nullptr);
  bool Save(Document* doc, const std::string& path, std::string* error = nullptr);
  void Close(Document* doc);
  Document* Current() const { return current_; }
  void SetCurrent(Document* doc);
  bool IsValid(const Document* doc) const;
  const std::vector<std::unique_ptr<Document>>& All() const { return docs_; }

 private:
  std::vector<std::unique_ptr<Document>> docs_;
  Document* current_ = nullptr;
};

// UTF-8 and UTF-16 conversions (invalid sequences become U+FFFD).
std::u16string ToUtf16(const std::string& s);
std::string ToUtf8(const std::u16string& s);

}  // namespace hostemu
