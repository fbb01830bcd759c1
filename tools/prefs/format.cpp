/*
 * Turns values, changes and key rows into the text that list, keys, export and watch print. Rows
 * arrive as finished strings and are only laid out, while the JSON forms are built in a
 * json::Document first. Both indented documents gather one category in an open object and attach
 * it when the next category begins, so their input must come grouped by category.
 */
#include "tools/prefs/format.h"

#include <algorithm>

#include "common/json/document.h"

namespace tarnel::prefs::tool {
namespace {

// Returns the number of characters of a UTF-8 text, for aligning columns.
std::size_t Width(const std::string& utf8) {
  std::size_t n = 0;
  // Counts the bytes that do not have the form 10xxxxxx, which continue a character: "é" is C3 A9,
  // and only C3 counts, giving 1.
  for (const char c : utf8) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

std::string PrettyText(const json::Document& doc) {
  tarnel_ustring text;
  doc.ToPrettyString(text);
  return text.utf8() + "\n";
}

}  // namespace

// The match is exact: "JSON" or an empty name gives nothing, which ApplyOption turns into a usage
// error.
std::optional<Format> ParseFormat(const std::string& name) {
  if (name == "text") return Format::kText;
  if (name == "tsv") return Format::kTsv;
  if (name == "json") return Format::kJson;
  return std::nullopt;
}

void PrintRows(const Rows& rows, Format format, std::ostream& out) {
  if (format == Format::kTsv) {
    for (const auto& row : rows) {
      for (std::size_t i = 0; i < row.size(); ++i) out << (i == 0 ? "" : "\t") << row[i];
      out << '\n';
    }
    return;
  }
  // Column widths need a full pass over the rows before the first line can be written. Rows may
  // differ in length, so the list only ever grows.
  std::vector<std::size_t> widths;
  for (const auto& row : rows) {
    widths.resize(std::max(widths.size(), row.size()), 0);
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], Width(row[i]));
  }
  for (const auto& row : rows) {
    std::string line;
    // Writing i + 1 < size keeps an empty row from wrapping below zero. In a column 4 wide, "ab"
    // gets 4 - 2 + 2 = 4 spaces and "abcd" gets 2.
    for (std::size_t i = 0; i + 1 < row.size(); ++i) {
      line += row[i] + std::string(widths[i] - Width(row[i]) + 2, ' ');
    }
    if (!row.empty()) line += row.back();
    out << line << '\n';
  }
}

std::string ValuesDocument(const ToolStore& store, const tarnel_ustring* category) {
  json::Document doc;
  // ForEach visits level by level and category by category: a category's
  // object is complete when the visit moves past it.
  std::vector<json::Value> levels;
  // Every level gets its object up front, so a level without values still appears, as an empty
  // object.
  for (int level = kThisComputerOnly; level < kShareLevelNone; ++level) {
    levels.push_back(doc.MakeValue());
    levels.back().SetObject();
  }
  json::Value names = doc.MakeValue();
  // -1 means that no category is open, which makes close() do nothing.
  int open_level = -1;
  tarnel_ustring open_category;
  const auto close = [&] {
    if (open_level >= 0) levels[open_level].AddMember(open_category, names);
    open_level = -1;
  };
  const auto visit = [&](EShareLevel level, const tarnel_ustring& cat, const tarnel_ustring& name,
                         const Variant& value) {
    // The level is compared too, since two levels may hold the same category one after the other.
    if (open_level != level || open_category.compare(cat) != 0) {
      close();
      open_level = level;
      open_category = cat;
      names = doc.MakeValue();
      names.SetObject();
    }
    json::Value v = doc.MakeValue();
    v.FromVariant(value);
    names.AddMember(name, v);
  };
  if (category == nullptr) {
    store.ForEach(visit);
  } else {
    store.ForEachIn(*category, visit);
  }
  // No later visit closes the last category, so it is attached here, before the levels join the
  // document.
  close();
  for (int level = kThisComputerOnly; level < kShareLevelNone; ++level) {
    doc.AddMember(tarnel_ustring::FromUtf8(LevelName(level)), levels[level]);
  }
  return PrettyText(doc);
}

std::string ChangeLine(const ChangedPreference& change, const Variant* value, Format format) {
  if (format == Format::kJson) {
    json::Document doc;
    const auto add_string = [&doc](const char* member, const tarnel_ustring& text) {
      json::Value v = doc.MakeValue();
      v.SetString(text);
      doc.AddMember(member, v);
    };
    add_string("level", tarnel_ustring::FromUtf8(LevelName(change.level)));
    add_string("category", change.category);
    add_string("name", change.name);
    json::Value v = doc.MakeValue();
    // A null pointer means deleted; a stored null value arrives as a Variant and is written as a
    // value.
    if (value != nullptr) {
      v.FromVariant(*value);
      doc.AddMember("value", v);
    } else {
      v.FromVariant(Variant(true));
      doc.AddMember("deleted", v);
    }
    tarnel_ustring text;
    doc.ToString(text);
    return text.utf8();
  }
  const char* const separator = format == Format::kTsv ? "\t" : "  ";
  return LevelName(change.level) + separator + KeyText(change.category) + separator +
         KeyText(change.name) + separator + (value != nullptr ? ValueText(*value) : "deleted");
}

std::string KeysDocument(const Rows& keys) {
  json::Document doc;
  json::Value names = doc.MakeValue();
  std::string open_category;
  bool open = false;
  const auto close = [&] {
    if (open) doc.AddMember(tarnel_ustring::FromUtf8(open_category), names);
    open = false;
  };
  for (const auto& row : keys) {
    // Testing `open` first lets a first row with an empty category open its object, though it
    // equals the initial open_category.
    if (!open || row[0] != open_category) {
      close();
      open = true;
      open_category = row[0];
      names = doc.MakeValue();
      names.SetObject();
    }
    json::Value level = doc.MakeValue();
    level.SetString(tarnel_ustring::FromUtf8(row[2]));
    names.AddMember(tarnel_ustring::FromUtf8(row[1]), level);
  }
  close();
  return PrettyText(doc);
}

}  // namespace tarnel::prefs::tool
