/*
 * Keeps the host's open documents, each with swatches, custom colors, layers and a dictionary of
 * typed entries, and gives them snapshot-based undo and redo plus a JSON file format. Documents
 * owns every Document and tracks a current one; pointers handed out stay usable only while IsValid
 * finds them in that list. Record saves the content before an edit, and Undo and Redo swap the
 * saved and present content between the past and future stacks. Save writes swatches that refer to
 * custom colors by name, and Open rebuilds those links by name lookup, so custom colors are read
 * before swatches.
 */
#include "hostemu/Document.h"

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "REUSE/files.h"

namespace hostemu {

using nlohmann::json;

// The switch follows the position of the alternative held by Value, so it must match the order of
// Value's alternatives; index 0 (the empty state) and any unlisted index answer kPIEntryUnknown.
int32_t ValueType(const Value& v) {
  switch (v.index()) {
    case 1: return kPIEntryInteger;
    case 2: return kPIEntryBoolean;
    case 3: return kPIEntryReal;
    case 4: return kPIEntryString;
    case 5: return kPIEntryDictionary;
    case 6: return kPIEntryArray;
    case 7: return kPIEntryUnicodeString;
    default: return kPIEntryUnknown;
  }
}

// ---- UTF conversions ----

std::u16string ToUtf16(const std::string& s) {
  std::u16string out;
  std::size_t i = 0;
  // Decodes UTF-8 one sequence at a time, e.g. C3 A9: lead C3 has (c >> 5) == 6, so len is 2 and
  // cp starts at 0x03, then (0x03 << 6) | 0x29 gives U+00E9.
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    char32_t cp = 0xFFFD;
    int len = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c >> 5) == 6 || (c >> 4) == 14 || (c >> 3) == 30) {
      len = (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
      cp = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
      bool ok = i + static_cast<std::size_t>(len) <= s.size();
      for (int k = 1; ok && k < len; ++k) {
        unsigned char cc = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
        if ((cc >> 6) != 2) ok = false;
        cp = (cp << 6) | (cc & 0x3F);
      }
      // A cut-short sequence, a bad continuation byte, a value above U+10FFFF or a surrogate
      // becomes one U+FFFD and consumes only its lead byte, so decoding picks up again at the next
      // byte.
      if (!ok || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        cp = 0xFFFD;
        len = 1;
      }
    }
    i += static_cast<std::size_t>(len);
    // Splits into a surrogate pair, e.g. U+1F600: 0xF600 after the subtraction gives 0xD800 + 0x3D
    // = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string ToUtf8(const std::u16string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t cp = s[i];
    // A high surrogate followed by a low one is joined into one code point; a surrogate without
    // its partner becomes U+FFFD below.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

// ---- Document ----

Document::Document() : dictionary(Ref<Dict>::Adopt(new Dict())) { layers.push_back("Layer 1"); }

// Linear search by exact name; with duplicate names the first one wins.
CustomColor* Document::FindCustomColor(const std::string& n) const {
  for (const auto& c : customColors)
    if (c->name == n) return c.get();
  return nullptr;
}

Swatch* Document::FindSwatch(const std::string& n) const {
  for (const auto& s : swatches)
    if (s->name == n) return s.get();
  return nullptr;
}

// Compares pointer identity only, which lets Save tell whether a swatch's custom color handle
// still belongs to this document.
bool Document::OwnsCustomColor(const CustomColor* c) const {
  return std::any_of(customColors.begin(), customColors.end(), [&](const auto& p) { return p.get() == c; });
}

bool Document::OwnsSwatch(const Swatch* s) const {
  return std::any_of(swatches.begin(), swatches.end(), [&](const auto& p) { return p.get() == s; });
}

// Captures only swatches, custom colors and layers, so undo and redo never touch the name, path or
// dictionary.
Content Document::Snapshot() const { return Content{swatches, customColors, layers}; }

// Call with the content as it was before the edit; a new edit empties the redo stack, and the
// after snapshot stays unset until Undo fills it.
void Document::Record(const std::string& label, Content before) {
  future.clear();
  Transaction t{label, {}, 0, std::move(before), std::nullopt};
  past.push_back(std::move(t));
}

namespace {

// Moves the last transaction of `from` to `to`, putting back the content it
// recorded as `restore` and keeping the present content as `keep`.
bool Move(Document& d, std::vector<Transaction>& from, std::vector<Transaction>& to,
          std::optional<Content> Transaction::*restore, std::optional<Content> Transaction::*keep) {
  if (from.empty()) return false;
  Transaction t = std::move(from.back());
  from.pop_back();
  // Transactions read from a file carry no snapshots, so they still move between the stacks but
  // leave the content as it is. Undo stores the present content as after, and Redo reads it back.
  if (t.*restore) {
    t.*keep = d.Snapshot();
    d.swatches = (t.*restore)->swatches;
    d.customColors = (t.*restore)->customColors;
    d.layers = (t.*restore)->layers;
  }
  to.push_back(std::move(t));
  return true;
}

}  // namespace

// False when there is nothing to undo; Redo likewise when the future stack is empty.
bool Document::Undo() { return Move(*this, past, future, &Transaction::before, &Transaction::after); }

bool Document::Redo() { return Move(*this, future, past, &Transaction::after, &Transaction::before); }

// ---- Saving ----

namespace {

// Open refuses any file whose "format" differs from this text.
constexpr const char* kFormat = "tintora-host document";

json ValueToJson(const Value& v, int depth);

json DictToJson(const Dict& d, int depth) {
  json o = json::object();
  for (const auto& [k, v] : d.entries) o[k] = ValueToJson(v, depth + 1);
  return o;
}

json ValueToJson(const Value& v, int depth) {
  // Past 64 levels an entry is written as "none", which stops the recursion; JsonToValue throws at
  // the same depth instead.
  if (depth > 64) return json{{"type", "none"}};
  switch (v.index()) {
    case 1: return json{{"type", "integer"}, {"value", std::get<int32_t>(v)}};
    case 2: return json{{"type", "boolean"}, {"value", std::get<bool>(v)}};
    case 3: return json{{"type", "real"}, {"value", std::get<double>(v)}};
    case 4: return json{{"type", "string"}, {"value", std::get<std::string>(v)}};
    case 5: {
      const auto& d = std::get<Ref<Dict>>(v);
      // A null dictionary is written as an empty object and reads back as a real, empty
      // dictionary.
      return json{{"type", "dictionary"}, {"value", d ? DictToJson(*d, depth) : json::object()}};
    }
    case 6: {
      json a = json::array();
      if (const auto& arr = std::get<Ref<Array>>(v))
        for (const auto& item : arr->items) a.push_back(ValueToJson(item, depth + 1));
      return json{{"type", "array"}, {"value", a}};
    }
    // Written as UTF-8; an unpaired surrogate becomes U+FFFD, so such text does not survive a save
    // and reopen unchanged.
    case 7: return json{{"type", "unicode"}, {"value", ToUtf8(std::get<Unicode>(v).text)}};
    default: return json{{"type", "none"}};
  }
}

Value JsonToValue(const json& j, int depth);

Ref<Dict> JsonToDict(const json& j, int depth) {
  auto d = Ref<Dict>::Adopt(new Dict());
  if (!j.is_object()) throw std::runtime_error("a dictionary is not an object");
  for (auto it = j.begin(); it != j.end(); ++it) d->entries[it.key()] = JsonToValue(it.value(), depth + 1);
  return d;
}

// Missing keys and wrong JSON types throw through at() and get(), and Open turns that into its
// error, e.g. {"type":"integer","value":5} gives int32_t 5.
Value JsonToValue(const json& j, int depth) {
  if (depth > 64) throw std::runtime_error("dictionaries nested too deeply");
  std::string type = j.at("type").get<std::string>();
  if (type == "none") return std::monostate{};
  const json& v = j.at("value");
  if (type == "integer") return v.get<int32_t>();
  if (type == "boolean") return v.get<bool>();
  if (type == "real") return v.get<double>();
  if (type == "string") return v.get<std::string>();
  if (type == "unicode") return Unicode{ToUtf16(v.get<std::string>())};
  if (type == "dictionary") return JsonToDict(v, depth);
  if (type == "array") {
    auto a = Ref<Array>::Adopt(new Array());
    for (const auto& item : v) a->items.push_back(JsonToValue(item, depth + 1));
    return a;
  }
  throw std::runtime_error("unknown entry type \"" + type + "\"");
}

// Exactly four components are kept; ReadValues throws through at() when fewer are stored.
json ColorValues(const double* c) { return json::array({c[0], c[1], c[2], c[3]}); }
void ReadValues(const json& j, double* c) {
  for (std::size_t i = 0; i < 4; ++i) c[i] = j.at(i).get<double>();
}

// Any kind other than Lab or RGB is written as "cmyk" and reopens as four-color.
const char* CustomKindName(int32_t k) {
  return k == kPICustomLab ? "lab" : k == kPICustomRGB ? "rgb" : "cmyk";
}
int32_t CustomKind(const std::string& s) {
  if (s == "lab") return kPICustomLab;
  if (s == "rgb") return kPICustomRGB;
  if (s == "cmyk") return kPICustomFourColor;
  throw std::runtime_error("unknown custom color kind \"" + s + "\"");
}

// Only the label and tags are kept, not the snapshots, so a reopened document's history can be
// stepped through but restores nothing.
json TransactionsToJson(const std::vector<Transaction>& ts) {
  json a = json::array();
  for (const auto& t : ts) a.push_back({{"label", t.label}, {"tag", t.tagString}, {"tagInteger", t.tagInteger}});
  return a;
}

std::vector<Transaction> JsonToTransactions(const json& a) {
  std::vector<Transaction> out;
  for (const auto& t : a)
    out.push_back(Transaction{t.at("label").get<std::string>(), t.at("tag").get<std::string>(),
                              t.at("tagInteger").get<int32_t>(), std::nullopt, std::nullopt});
  return out;
}

}  // namespace

// Only a document in this list can be saved; JSON errors are caught and returned in `error`.
bool Documents::Save(Document* doc, const std::string& path, std::string* error) {
  if (!IsValid(doc)) {
    if (error) *error = "no such document";
    return false;
  }
  try {
    json j;
    j["format"] = kFormat;
    j["version"] = 1;
    j["name"] = doc->name;
    j["dictionary"] = DictToJson(*doc->dictionary, 0);
    json colors = json::array();
    for (const auto& c : doc->customColors)
      colors.push_back({{"name", c->name},
                        {"kind", CustomKindName(c->color.kind)},
                        {"values", ColorValues(c->color.c)},
                        {"flags", c->color.flags}});
    j["customColors"] = colors;
    json swatches = json::array();
    for (const auto& s : doc->swatches) {
      json sj{{"name", s->name}};
      if (s->color.kind == kPIColorCustom) {
        // The handle is a CustomColor pointer; its name is written only when this document owns
        // it, otherwise the name is empty and Open fails unless it finds a custom color by that
        // name.
        auto* cc = reinterpret_cast<CustomColor*>(s->color.custom);
        sj["color"] = {{"kind", "custom"},
                       {"custom", doc->OwnsCustomColor(cc) ? cc->name : std::string()},
                       {"tint", s->color.tint}};
      } else if (s->color.kind == kPIColorFourColor) {
        sj["color"] = {{"kind", "cmyk"}, {"values", ColorValues(s->color.c)}};
      } else {
        sj["color"] = {{"kind", "none"}};
      }
      swatches.push_back(sj);
    }
    j["swatches"] = swatches;
    j["layers"] = doc->layers;
    j["undo"] = TransactionsToJson(doc->past);
    j["redo"] = TransactionsToJson(doc->future);
    // The path changes only once the write has succeeded, so a failed save leaves the old path in
    // place.
    if (!km::WriteFileAtomically(path, j.dump(2) + "\n", error)) return false;
    doc->path = path;
    return true;
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return false;
  }
}

Document* Documents::Open(const std::string& path, std::string* error) {
  auto text = km::ReadFile(path);
  if (!text) {
    if (error) *error = "cannot read " + path;
    return nullptr;
  }
  try {
    json j = json::parse(*text);
    // The format and version are checked before any field is read, so another JSON file is refused
    // with a plain message.
    if (!j.is_object() || j.value("format", "") != kFormat) throw std::runtime_error("not a tintora-host document");
    if (j.value("version", 0) != 1) throw std::runtime_error("unsupported document version");
    // Built apart from the list, so a throw partway leaves the list and the current document as
    // they were.
    auto doc = std::make_unique<Document>();
    doc->name = j.at("name").get<std::string>();
    doc->path = path;
    doc->dictionary = JsonToDict(j.at("dictionary"), 0);
    // Custom colors come first because each swatch looks up its custom color by name.
    for (const auto& c : j.at("customColors")) {
      auto cc = std::make_unique<CustomColor>();
      cc->name = c.at("name").get<std::string>();
      cc->color.kind = CustomKind(c.at("kind").get<std::string>());
      ReadValues(c.at("values"), cc->color.c);
      cc->color.flags = c.at("flags").get<int32_t>();
      doc->customColors.push_back(std::move(cc));
    }
    for (const auto& s : j.at("swatches")) {
      auto sw = std::make_unique<Swatch>();
      sw->name = s.at("name").get<std::string>();
      const json& c = s.at("color");
      std::string kind = c.at("kind").get<std::string>();
      if (kind == "custom") {
        sw->color.kind = kPIColorCustom;
        sw->color.custom = reinterpret_cast<PICustomColorHandle>(doc->FindCustomColor(c.at("custom").get<std::string>()));
        sw->color.tint = c.at("tint").get<double>();
        if (!sw->color.custom) throw std::runtime_error("swatch \"" + sw->name + "\" names an unknown custom color");
      } else if (kind == "cmyk") {
        sw->color.kind = kPIColorFourColor;
        ReadValues(c.at("values"), sw->color.c);
      } else if (kind != "none") {
        throw std::runtime_error("unknown swatch color kind \"" + kind + "\"");
      }
      doc->swatches.push_back(std::move(sw));
    }
    doc->layers = j.at("layers").get<std::vector<std::string>>();
    doc->past = JsonToTransactions(j.at("undo"));
    doc->future = JsonToTransactions(j.at("redo"));
    // A document that opens becomes the current one.
    docs_.push_back(std::move(doc));
    current_ = docs_.back().get();
    return current_;
  } catch (const std::exception& e) {
    if (error) *error = path + ": " + e.what();
    return nullptr;
  }
}

Document* Documents::New(const std::string& name) {
  auto doc = std::make_unique<Document>();
  doc->name = name;
  docs_.push_back(std::move(doc));
  current_ = docs_.back().get();
  return current_;
}

// An unknown pointer is ignored; closing the current document makes the most recently added
// remaining one current, or none when the list is empty.
void Documents::Close(Document* doc) {
  auto it = std::find_if(docs_.begin(), docs_.end(), [&](const auto& p) { return p.get() == doc; });
  if (it == docs_.end()) return;
  docs_.erase(it);
  if (current_ == doc) current_ = docs_.empty() ? nullptr : docs_.back().get();
}

// Null clears the current document; a pointer that is not in the list is ignored.
void Documents::SetCurrent(Document* doc) {
  if (!doc || IsValid(doc)) current_ = doc;
}

// Identity search over the owned list; a closed document's pointer no longer matches.
bool Documents::IsValid(const Document* doc) const {
  return doc && std::any_of(docs_.begin(), docs_.end(), [&](const auto& p) { return p.get() == doc; });
}

}  // namespace hostemu
