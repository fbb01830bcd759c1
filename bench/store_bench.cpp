// The JSON-file store against its floor and its peers, side by side, for the
// three workload sizes of bench/workload.h:
//
//   load/{rapidjson,ours}/SIZE     read both files, parse, walk every value |
//                                  SetPaths until both files are loaded
//   save/{rapidjson,ours}/SIZE     pretty-write the same trees + atomic replace |
//                                  SavePreferences
//   save/ours-merge/SIZE           SavePreferences after another process
//                                  replaced both files: re-read, merge, write
//   read/{map,nlohmann,ours}/SIZE  ReadInt/ReadString of sampled existing keys
//   write/{map,ours}/SIZE          WriteInt of sampled existing int keys
//   peer/{qsettings,ours}-{load-read,write-save}/SIZE
//                                  open + read every value | write every value +
//                                  sync (QSettings, Qt 5 IniFormat; only when
//                                  Qt was found at configure time)
//   memory/{rapidjson,nlohmann,maps,ours}/SIZE
//                                  heap bytes per preference once loaded
//   floor/maps/SIZE                the level maps alone, built from decoded
//                                  keys and values (the bound that the
//                                  store's declared map types set; also in
//                                  memory/maps)
//
// Every benchmark measures wall-clock time (the saves include fsync) and
// carries the counter "items": preferences per iteration for load, save and
// peer, lookups or writes per iteration for read and write. Time per item is
// real_time / items; scripts/plot_bench.py turns the JSON output into the
// table of docs/performance.md.
//
// Generated files are cached in $CP_BENCH_DATA (default: bench-data in the
// build folder); scratch copies that the saves overwrite live beside them.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <nlohmann/json.hpp>

#include "bench/workload.h"
#include "common/preferences/jsoncommon.h"
#include "common/preferences/preferencesjson.h"
#include "common/utils/fileutils.h"

#ifdef CP_BENCH_HAVE_QT
#include <QSettings>
#include <QString>
#include <QVariant>
#endif

namespace {

using bench::Pref;
using bench::Size;
using tarnel::prefs::PreferencesJson;
using tarnel::utils::tarnel_ustring;
using tarnel::utils::Variant;

// The library parses with these flags; the reference parses with the same.
constexpr unsigned kParseFlags =
    rapidjson::kParseIterativeFlag | rapidjson::kParseFullPrecisionFlag;
constexpr std::size_t kSampleSize = 10000;

std::string DataDir() {
  const char* env = std::getenv("CP_BENCH_DATA");
  if (env != nullptr && *env != '\0') return env;
  return CP_BENCH_DATA_DIR;
}

// Everything one size needs, built on first use and kept for the run.
struct Context {
  Size size;
  std::vector<Pref> prefs;
  bench::WorkloadFiles files;
  std::vector<std::size_t> read_sample;   // ints and strings
  std::vector<std::size_t> write_sample;  // ints only
};

Context& GetContext(Size size) {
  static std::map<Size, std::unique_ptr<Context>> contexts;
  auto& slot = contexts[size];
  if (!slot) {
    slot = std::make_unique<Context>();
    slot->size = size;
    slot->prefs = bench::MakeWorkload(size);
    slot->files = bench::EnsureWorkloadFiles(size, DataDir());
    slot->read_sample = bench::SampleKeys(slot->prefs, kSampleSize);
    std::vector<std::size_t> ints;
    for (std::size_t i : slot->read_sample) {
      if (slot->prefs[i].value.GetType() == Variant::kInt) ints.push_back(i);
    }
    slot->write_sample = std::move(ints);
  }
  return *slot;
}

// Returns the path of `name` in the scratch folder, which it creates.
std::string ScratchPath(const std::string& name) {
  const std::filesystem::path dir = std::filesystem::path(DataDir()) / "scratch";
  std::filesystem::create_directories(dir);
  return (dir / name).string();
}

// Returns a fresh copy of `source` named `name` in the scratch folder.
std::string ScratchCopy(const std::string& source, const std::string& name) {
  const std::string target = ScratchPath(name);
  std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing);
  return target;
}

// Ends the store singleton without writing anything.
void DropStore() {
  PreferencesJson::SetSavePrefsFlag(false, false);
  PreferencesJson::Destroy();
}

// Ends the store and hands its freed memory back in one go. Without the trim,
// malloc would consolidate the million freed chunks lazily inside the next
// timed load, which a process loading its preferences at start never pays.
void DropStoreAndTrim() {
  DropStore();
  malloc_trim(0);
}

void LoadStore(const std::string& private_path, const std::string& shared_path) {
  PreferencesJson::SetPaths(private_path.c_str(), shared_path.c_str(), "");
}

// Loads a fresh store from scratch copies of the size's files (named after
// `tag`), which its saves may then replace.
void LoadScratchStore(const Context& context, const std::string& tag, Size size) {
  const std::string prefix = tag + "-" + bench::SizeName(size);
  const std::string shared = ScratchCopy(context.files.shared_path, prefix + "-shared.json");
  const std::string private_path =
      ScratchCopy(context.files.private_path, prefix + "-private.json");
  // The pending changes an earlier run's saves left beside the copy would
  // make this load merge them in, as if the copy came from another computer.
  std::filesystem::remove(private_path + ".pending");
  DropStore();
  LoadStore(private_path, shared);
}

// "items" per iteration, and "per_item": wall-clock seconds per item.
void SetItems(benchmark::State& state, std::size_t items) {
  state.counters["items"] = static_cast<double>(items);
  state.counters["per_item"] =
      benchmark::Counter(static_cast<double>(items), benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}

// ---------------------------------------------------------------------------
// Reads and writes through the store, with the share-level override that a
// caller of a key outside the built-in table uses.

struct Sink {
  long long ints = 0;
  std::size_t chars = 0;
};

void ReadThroughStore(tarnel::prefs::IPreferences& store, const Pref& pref, Sink& sink) {
  std::optional<tarnel::prefs::ShareLevelOverride> level;
  if (!pref.builtin) level.emplace(pref.level);
  switch (pref.value.GetType()) {
    case Variant::kInt:
      sink.ints += store.ReadInt(pref.category, pref.name, 0);
      break;
    case Variant::kDouble:
      sink.ints += static_cast<long long>(store.ReadDouble(pref.category, pref.name, 0.0));
      break;
    case Variant::kBool:
      sink.ints += store.ReadBool(pref.category, pref.name, false) ? 1 : 0;
      break;
    default:
      sink.chars += store.ReadString(pref.category, pref.name, tarnel_ustring()).size();
      break;
  }
}

// ---------------------------------------------------------------------------
// load

// Sums what a reader of every value would touch, so that nothing is skipped.
void Walk(const rapidjson::Value& value, Sink& sink) {
  switch (value.GetType()) {
    case rapidjson::kObjectType:
      for (const auto& member : value.GetObject()) {
        sink.chars += member.name.GetStringLength();
        Walk(member.value, sink);
      }
      break;
    case rapidjson::kArrayType:
      for (const auto& element : value.GetArray()) Walk(element, sink);
      break;
    case rapidjson::kStringType:
      sink.chars += value.GetStringLength();
      break;
    case rapidjson::kNumberType:
      sink.ints += value.IsInt() ? value.GetInt() : static_cast<long long>(value.GetDouble());
      break;
    case rapidjson::kTrueType:
      sink.ints += 1;
      break;
    default:
      break;
  }
}

void LoadRapidJson(benchmark::State& state, Size size) {
  const Context& context = GetContext(size);
  for (auto _ : state) {
    rapidjson::Document shared;
    rapidjson::Document private_doc;
    Sink sink;
    for (auto [path, doc] : {std::pair{&context.files.shared_path, &shared},
                             std::pair{&context.files.private_path, &private_doc}}) {
      std::string text;
      tarnel::utils::ReadBytesFromFile(path->c_str(), text);
      doc->Parse<kParseFlags>(text.c_str(), text.size());
      if (doc->HasParseError()) state.SkipWithError("workload file does not parse");
      Walk(*doc, sink);
    }
    benchmark::DoNotOptimize(sink);
    state.PauseTiming();
    shared.SetNull();
    private_doc.SetNull();
    shared.GetAllocator().Clear();
    private_doc.GetAllocator().Clear();
    malloc_trim(0);
    state.ResumeTiming();
  }
  SetItems(state, context.prefs.size());
}

// Builds the level maps of the loaded store: ReadDictionary of a category
// that is not there needs them and costs nothing more. A store of the
// library's own classes keeps the files as it read them until then.
bool BuildMaps() {
  tarnel::utils::Dictionary none;
  return PreferencesJson::Get()->ReadDictionary("Bench", none);
}

// The load, followed by building the level maps when `maps`.
void LoadOursThen(benchmark::State& state, Size size, bool maps) {
  const Context& context = GetContext(size);
  for (auto _ : state) {
    state.PauseTiming();
    DropStoreAndTrim();
    state.ResumeTiming();
    LoadStore(context.files.private_path, context.files.shared_path);
    benchmark::DoNotOptimize(
        maps ? BuildMaps()
             : PreferencesJson::Get()->IsLevelEmpty(tarnel::prefs::kThisComputerOnly));
  }
  DropStore();
  SetItems(state, context.prefs.size());
}

void LoadOurs(benchmark::State& state, Size size) { LoadOursThen(state, size, false); }
void LoadOursMaps(benchmark::State& state, Size size) { LoadOursThen(state, size, true); }

// ---------------------------------------------------------------------------
// save

// A RapidJSON output stream appending to a std::string, so that the text goes
// to WriteBytesToFile without another copy.
struct StringOut {
  using Ch = char;
  std::string& out;
  void Put(char c) { out.push_back(c); }
  void Flush() {}
};

void SaveRapidJson(benchmark::State& state, Size size) {
  const Context& context = GetContext(size);
  const std::string paths[2] = {
      ScratchPath(std::string("ref-") + bench::SizeName(size) + "-shared.json"),
      ScratchPath(std::string("ref-") + bench::SizeName(size) + "-private.json")};
  rapidjson::Document docs[2];
  for (int i = 0; i < 2; ++i) {
    std::string text;
    tarnel::utils::ReadBytesFromFile(
        (i == 0 ? context.files.shared_path : context.files.private_path).c_str(), text);
    docs[i].Parse<kParseFlags>(text.c_str(), text.size());
  }
  for (auto _ : state) {
    for (int i = 0; i < 2; ++i) {
      std::string text;
      StringOut out{text};
      rapidjson::PrettyWriter<StringOut> writer(out);
      docs[i].Accept(writer);
      if (!tarnel::utils::WriteBytesToFile(text, paths[i].c_str())) {
        state.SkipWithError("write failed");
      }
    }
  }
  SetItems(state, context.prefs.size());
}

void SaveOurs(benchmark::State& state, Size size) {
  const Context& context = GetContext(size);
  LoadScratchStore(context, "ours", size);
  PreferencesJson* store = PreferencesJson::Get();
  // A save with nothing changed writes nothing: one value of each file is
  // changed first (not timed), so that every save writes both files.
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ++round;
    store->WriteInt("Bench", "round", round);
    {
      const tarnel::prefs::ShareLevelOverride shared(tarnel::prefs::kSharedForAllComputers);
      store->WriteInt("Bench", "round", round);
    }
    state.ResumeTiming();
    store->SavePreferences();
  }
  if (!store->LastSaveError().empty()) state.SkipWithError("save failed");
  DropStore();
  SetItems(state, context.prefs.size());
}

// A save after another process replaced both files since this store last
// read or wrote them: each file is read again, this store's change is put on
// top, and the result written. The replacement (the same bytes put in place
// with the atomic replace, as another process's save would) is not timed.
void SaveMergeOurs(benchmark::State& state, Size size) {
  const Context& context = GetContext(size);
  LoadScratchStore(context, "merge", size);
  PreferencesJson* store = PreferencesJson::Get();
  const std::vector<std::string> paths = PreferencesJson::FilePaths();
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (const std::string& path : paths) {
      // Synced like a save, so that no flush of it is left to the timed one.
      // A line break more makes other bytes with the same content, which the
      // save must read and merge (the very bytes it wrote it would not).
      std::string bytes;
      tarnel::utils::ReadBytesFromFile(path.c_str(), bytes);
      bytes += '\n';
      if (!tarnel::utils::WriteBytesToFile(bytes, path.c_str())) {
        state.SkipWithError("replacing a file failed");
      }
    }
    state.ResumeTiming();
    store->WriteInt("Bench", "round", ++round);
    store->SavePreferences();
  }
  if (!store->LastSaveError().empty()) state.SkipWithError("save failed");
  DropStore();
  SetItems(state, context.prefs.size());
}

// ---------------------------------------------------------------------------
// read and write

// Case-insensitive order of UTF-16 strings, the same order the store keeps:
// ASCII is folded inline, anything else by the library's simple case folding.
inline char16_t Fold(char16_t unit) {
  if (unit < 0x80) return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit + 32) : unit;
  return tarnel::utils::FoldCase(unit);
}

struct FoldLess {
  bool operator()(const std::u16string& a, const std::u16string& b) const {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
      if (a[i] == b[i]) continue;
      const char16_t x = Fold(a[i]);
      const char16_t y = Fold(b[i]);
      if (x != y) return x < y;
    }
    return a.size() < b.size();
  }
};

using NameMap = std::map<std::u16string, Variant, FoldLess>;
using CategoryMap = std::map<std::u16string, NameMap, FoldLess>;

// Inserts in sorted order, as a load of a file in map order would, so that
// the nodes lie in memory as the store's do after its load.
CategoryMap BuildMap(const std::vector<Pref>& prefs) {
  std::vector<const Pref*> sorted;
  sorted.reserve(prefs.size());
  for (const Pref& pref : prefs) sorted.push_back(&pref);
  const FoldLess less;
  std::sort(sorted.begin(), sorted.end(), [&](const Pref* a, const Pref* b) {
    if (less(a->category.units(), b->category.units())) return true;
    if (less(b->category.units(), a->category.units())) return false;
    return less(a->name.units(), b->name.units());
  });
  CategoryMap map;
  for (const Pref* pref : sorted) {
    auto cat = map.emplace_hint(map.end(), pref->category.units(), NameMap());
    cat->second.emplace_hint(cat->second.end(), pref->name.units(), pref->value);
  }
  return map;
}

// ---------------------------------------------------------------------------
// floor: what the store's declared map types cost by themselves

// Copies of the preferences in the order of their files (by level, then
// category and name in the maps' order), lying in memory in that order as a
// file's text does.
std::vector<Pref> InFileOrder(const std::vector<Pref>& prefs) {
  std::vector<const Pref*> sorted;
  sorted.reserve(prefs.size());
  for (const Pref& pref : prefs) sorted.push_back(&pref);
  const tarnel::prefs::Compare less;
  std::sort(sorted.begin(), sorted.end(), [&](const Pref* a, const Pref* b) {
    if (a->level != b->level) return a->level < b->level;
    if (less(a->category, b->category)) return true;
    if (less(b->category, a->category)) return false;
    return less(a->name, b->name);
  });
  std::vector<Pref> ordered;
  ordered.reserve(prefs.size());
  for (const Pref* pref : sorted) ordered.push_back(*pref);
  return ordered;
}

using LevelMaps = std::array<tarnel::prefs::JsonCommon::LevelMap, tarnel::prefs::kShareLevelNone>;

// Fills the level maps from keys and values already decoded, appending in
// order as a load does: one node per category and per preference, each key
// and string value copied. No file, no parse, no UTF-8, no index.
void BuildLevelMaps(const std::vector<Pref>& ordered, LevelMaps& levels) {
  const tarnel::prefs::Compare less;
  for (const Pref& pref : ordered) {
    auto& level = levels[pref.level];
    auto cat = level.empty() ? level.end() : std::prev(level.end());
    if (cat == level.end() || less(cat->first, pref.category)) {
      cat = level.emplace_hint(level.end(), pref.category, tarnel::prefs::JsonCommon::NameMap());
    }
    cat->second.emplace_hint(cat->second.end(), pref.name, pref.value);
  }
}

// The time of BuildLevelMaps: a bound on any load into these map types.
void FloorMaps(benchmark::State& state, Size size) {
  const Context& context = GetContext(size);
  const std::vector<Pref> ordered = InFileOrder(context.prefs);
  for (auto _ : state) {
    auto levels = std::make_unique<LevelMaps>();
    BuildLevelMaps(ordered, *levels);
    benchmark::DoNotOptimize(levels->front().size());
    state.PauseTiming();
    levels.reset();
    malloc_trim(0);
    state.ResumeTiming();
  }
  SetItems(state, context.prefs.size());
}

void ReadMap(benchmark::State& state, Size size) {
  const Context& context = GetContext(size);
  const CategoryMap map = BuildMap(context.prefs);
  for (auto _ : state) {
    Sink sink;
    for (std::size_t i : context.read_sample) {
      const Pref& pref = context.prefs[i];
      const auto cat = map.find(pref.category.units());
      if (cat == map.end()) continue;
      const auto entry = cat->second.find(pref.name.units());
      if (entry == cat->second.end()) continue;
      if (entry->second.GetType() == Variant::kInt) {
        sink.ints += static_cast<int>(entry->second);
      } else {
        // ReadString hands out a copy; so does this.
        const tarnel_ustring copy = entry->second.GetString();
        sink.chars += copy.size();
      }
    }
    benchmark::DoNotOptimize(sink);
  }
  SetItems(state, context.read_sample.size());
}

nlohmann::json ToJson(const Variant& value) {
  switch (value.GetType()) {
    case Variant::kInt:
      return static_cast<int>(value);
    case Variant::kDouble:
      return static_cast<double>(value);
    case Variant::kBool:
      return static_cast<bool>(value);
    default:
      return value.GetString().utf8();
  }
}

void ReadNlohmann(benchmark::State& state, Size size) {
  const Context& context = GetContext(size);
  nlohmann::json root = nlohmann::json::object();
  for (const Pref& pref : context.prefs) {
    root[pref.category.utf8()][pref.name.utf8()] = ToJson(pref.value);
  }
  std::vector<std::pair<std::string, std::string>> keys;
  for (std::size_t i : context.read_sample) {
    keys.emplace_back(context.prefs[i].category.utf8(), context.prefs[i].name.utf8());
  }
  for (auto _ : state) {
    Sink sink;
    for (const auto& [category, name] : keys) {
      const auto cat = root.find(category);
      if (cat == root.end()) continue;
      const auto entry = cat->find(name);
      if (entry == cat->end()) continue;
      if (entry->is_number_integer()) {
        sink.ints += entry->get<int>();
      } else {
        const std::string copy = entry->get<std::string>();
        sink.chars += copy.size();
      }
    }
    benchmark::DoNotOptimize(sink);
  }
  SetItems(state, keys.size());
}

void ReadOurs(benchmark::State& state, Size size) {
  const Context& context = GetContext(size);
  DropStore();
  LoadStore(context.files.private_path, context.files.shared_path);
  tarnel::prefs::IPreferences& store = *PreferencesJson::Get();
  // Every sampled key must be found where its level puts it.
  for (std::size_t i : context.read_sample) {
    const Pref& pref = context.prefs[i];
    std::optional<tarnel::prefs::ShareLevelOverride> level;
    if (!pref.builtin) level.emplace(pref.level);
    if (!store.IsPreferenceSet(pref.category, pref.name)) {
      state.SkipWithError("a sampled key is missing from the loaded store");
      DropStore();
      return;
    }
  }
  for (auto _ : state) {
    Sink sink;
    for (std::size_t i : context.read_sample) ReadThroughStore(store, context.prefs[i], sink);
    benchmark::DoNotOptimize(sink);
  }
  DropStore();
  SetItems(state, context.read_sample.size());
}

void WriteMap(benchmark::State& state, Size size) {
  const Context& context = GetContext(size);
  CategoryMap map = BuildMap(context.prefs);
  int round = 0;
  for (auto _ : state) {
    ++round;
    for (std::size_t i : context.write_sample) {
      const Pref& pref = context.prefs[i];
      const auto cat = map.find(pref.category.units());
      if (cat == map.end()) continue;
      const auto entry = cat->second.find(pref.name.units());
      if (entry != cat->second.end()) entry->second = Variant(round);
    }
    benchmark::ClobberMemory();
  }
  SetItems(state, context.write_sample.size());
}

void WriteOurs(benchmark::State& state, Size size) {
  const Context& context = GetContext(size);
  DropStore();
  LoadStore(context.files.private_path, context.files.shared_path);
  tarnel::prefs::IPreferences& store = *PreferencesJson::Get();
  int round = 0;
  for (auto _ : state) {
    ++round;
    for (std::size_t i : context.write_sample) {
      const Pref& pref = context.prefs[i];
      std::optional<tarnel::prefs::ShareLevelOverride> level;
      if (!pref.builtin) level.emplace(pref.level);
      store.WriteInt(pref.category, pref.name, round);
    }
  }
  DropStore();
  SetItems(state, context.write_sample.size());
}

// ---------------------------------------------------------------------------
// peer: open and read everything, write everything and save

void PeerOursLoadRead(benchmark::State& state, Size size) {
  const Context& context = GetContext(size);
  for (auto _ : state) {
    state.PauseTiming();
    DropStoreAndTrim();
    state.ResumeTiming();
    LoadStore(context.files.private_path, context.files.shared_path);
    tarnel::prefs::IPreferences& store = *PreferencesJson::Get();
    Sink sink;
    for (const Pref& pref : context.prefs) ReadThroughStore(store, pref, sink);
    benchmark::DoNotOptimize(sink);
  }
  DropStore();
  SetItems(state, context.prefs.size());
}

void PeerOursWriteSave(benchmark::State& state, Size size) {
  const Context& context = GetContext(size);
  LoadScratchStore(context, "peer", size);
  tarnel::prefs::IPreferences& store = *PreferencesJson::Get();
  int round = 0;
  for (auto _ : state) {
    ++round;
    for (const Pref& pref : context.prefs) {
      // Ints change every round, so that the writes are real changes.
      if (pref.value.GetType() == Variant::kInt) {
        bench::WritePref(store, pref, Variant(static_cast<int>(pref.value) ^ (round & 1)));
      } else {
        bench::WritePref(store, pref, pref.value);
      }
    }
    store.SavePreferences();
  }
  DropStore();
  SetItems(state, context.prefs.size());
}

#ifdef CP_BENCH_HAVE_QT

QString QtKey(const Pref& pref) {
  const std::string key = pref.category.utf8() + "/" + pref.name.utf8();
  return QString::fromUtf8(key.data(), static_cast<int>(key.size()));
}

QVariant QtValue(const Variant& value, int flip) {
  switch (value.GetType()) {
    case Variant::kInt:
      return QVariant(static_cast<int>(value) ^ flip);
    case Variant::kDouble:
      return QVariant(static_cast<double>(value));
    case Variant::kBool:
      return QVariant(static_cast<bool>(value));
    default: {
      const std::string text = value.GetString().utf8();
      return QVariant(QString::fromUtf8(text.data(), static_cast<int>(text.size())));
    }
  }
}

struct QtData {
  std::vector<QString> keys;
  std::string ini_path;
};

// The same preferences in a QSettings ini file, written once per size and
// cached beside the JSON files.
const QtData& GetQtData(Size size) {
  static std::map<Size, std::unique_ptr<QtData>> all;
  auto& slot = all[size];
  if (slot) return *slot;
  const Context& context = GetContext(size);
  slot = std::make_unique<QtData>();
  slot->keys.reserve(context.prefs.size());
  for (const Pref& pref : context.prefs) slot->keys.push_back(QtKey(pref));
  slot->ini_path = DataDir() + "/" + bench::SizeName(size) + ".ini";
  const std::string stamp = slot->ini_path + ".done";
  if (!tarnel::utils::FileExists(stamp.c_str()) ||
      !tarnel::utils::FileExists(slot->ini_path.c_str())) {
    std::filesystem::remove(slot->ini_path);
    {
      QSettings settings(QString::fromStdString(slot->ini_path), QSettings::IniFormat);
      for (std::size_t i = 0; i < context.prefs.size(); ++i) {
        settings.setValue(slot->keys[i], QtValue(context.prefs[i].value, 0));
      }
      settings.sync();
    }
    (void)tarnel::utils::WriteBytesToFile("done\n", stamp.c_str());  // missing: built again
  }
  return *slot;
}

void ReadQt(QSettings& settings, const QString& key, const Variant& like, Sink& sink) {
  const QVariant value = settings.value(key);
  switch (like.GetType()) {
    case Variant::kInt:
      sink.ints += value.toInt();
      break;
    case Variant::kDouble:
      sink.ints += static_cast<long long>(value.toDouble());
      break;
    case Variant::kBool:
      sink.ints += value.toBool() ? 1 : 0;
      break;
    default:
      sink.chars += static_cast<std::size_t>(value.toString().size());
      break;
  }
}

void PeerQtLoadRead(benchmark::State& state, Size size) {
  const Context& context = GetContext(size);
  const QtData& data = GetQtData(size);
  int copy = 0;
  for (auto _ : state) {
    // A new file name each time: QSettings keeps parsed files cached by name.
    state.PauseTiming();
    const std::string path =
        ScratchCopy(data.ini_path, "qt-load-" + std::to_string(copy++) + ".ini");
    state.ResumeTiming();
    auto settings = std::make_unique<QSettings>(QString::fromStdString(path), QSettings::IniFormat);
    Sink sink;
    for (std::size_t i = 0; i < data.keys.size(); ++i) {
      ReadQt(*settings, data.keys[i], context.prefs[i].value, sink);
    }
    benchmark::DoNotOptimize(sink);
    state.PauseTiming();
    settings.reset();
    std::filesystem::remove(path);
    state.ResumeTiming();
  }
  SetItems(state, context.prefs.size());
}

void PeerQtWriteSave(benchmark::State& state, Size size) {
  const Context& context = GetContext(size);
  const QtData& data = GetQtData(size);
  const std::string path = ScratchCopy(data.ini_path, "qt-save.ini");
  QSettings settings(QString::fromStdString(path), QSettings::IniFormat);
  Sink sink;
  ReadQt(settings, data.keys.front(), context.prefs.front().value, sink);
  int round = 0;
  for (auto _ : state) {
    ++round;
    for (std::size_t i = 0; i < data.keys.size(); ++i) {
      settings.setValue(data.keys[i], QtValue(context.prefs[i].value, round & 1));
    }
    settings.sync();
    if (settings.status() != QSettings::NoError) state.SkipWithError("QSettings sync failed");
  }
  SetItems(state, context.prefs.size());
}

#endif  // CP_BENCH_HAVE_QT

// ---------------------------------------------------------------------------
// memory

// Bytes handed out by malloc, small blocks and mapped ones. Signed, so that a
// heap that shrank across a load shows as such instead of wrapping around.
long long HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<long long>(info.uordblks + info.hblkhd);
}

void MemoryRapidJson(benchmark::State& state, Size size) {
  const Context& context = GetContext(size);
  double per_pref = 0;
  for (auto _ : state) {
    std::string texts[2];
    tarnel::utils::ReadBytesFromFile(context.files.shared_path.c_str(), texts[0]);
    tarnel::utils::ReadBytesFromFile(context.files.private_path.c_str(), texts[1]);
    const long long before = HeapInUse();
    {
      auto docs = std::make_unique<rapidjson::Document[]>(2);
      for (int i = 0; i < 2; ++i) docs[i].Parse<kParseFlags>(texts[i].c_str(), texts[i].size());
      per_pref =
          static_cast<double>(HeapInUse() - before) / static_cast<double>(context.prefs.size());
    }
  }
  state.counters["bytes_per_pref"] = per_pref;
  state.counters["items"] = static_cast<double>(context.prefs.size());
}

void MemoryNlohmann(benchmark::State& state, Size size) {
  const Context& context = GetContext(size);
  double per_pref = 0;
  for (auto _ : state) {
    std::string texts[2];
    tarnel::utils::ReadBytesFromFile(context.files.shared_path.c_str(), texts[0]);
    tarnel::utils::ReadBytesFromFile(context.files.private_path.c_str(), texts[1]);
    const long long before = HeapInUse();
    {
      nlohmann::json docs[2] = {nlohmann::json::parse(texts[0]), nlohmann::json::parse(texts[1])};
      per_pref =
          static_cast<double>(HeapInUse() - before) / static_cast<double>(context.prefs.size());
      benchmark::DoNotOptimize(docs);
    }
    malloc_trim(0);
  }
  state.counters["bytes_per_pref"] = per_pref;
  state.counters["items"] = static_cast<double>(context.prefs.size());
}

// The heap of BuildLevelMaps' maps: a bound on any store with these map types.
void MemoryFloorMaps(benchmark::State& state, Size size) {
  const Context& context = GetContext(size);
  const std::vector<Pref> ordered = InFileOrder(context.prefs);
  double per_pref = 0;
  for (auto _ : state) {
    malloc_trim(0);
    const long long before = HeapInUse();
    {
      auto levels = std::make_unique<LevelMaps>();
      BuildLevelMaps(ordered, *levels);
      per_pref =
          static_cast<double>(HeapInUse() - before) / static_cast<double>(context.prefs.size());
    }
    malloc_trim(0);
  }
  state.counters["bytes_per_pref"] = per_pref;
  state.counters["items"] = static_cast<double>(context.prefs.size());
}

// The heap after a load, with the level maps built when `maps`.
void MemoryOursAfter(benchmark::State& state, Size size, bool maps) {
  const Context& context = GetContext(size);
  double per_pref = 0;
  for (auto _ : state) {
    DropStoreAndTrim();
    const long long before = HeapInUse();
    LoadStore(context.files.private_path, context.files.shared_path);
    if (maps) benchmark::DoNotOptimize(BuildMaps());
    per_pref =
        static_cast<double>(HeapInUse() - before) / static_cast<double>(context.prefs.size());
    DropStore();
  }
  state.counters["bytes_per_pref"] = per_pref;
  state.counters["items"] = static_cast<double>(context.prefs.size());
}

void MemoryOurs(benchmark::State& state, Size size) { MemoryOursAfter(state, size, false); }
void MemoryOursMaps(benchmark::State& state, Size size) { MemoryOursAfter(state, size, true); }

// ---------------------------------------------------------------------------
// registration: per size, the reference first, then ours

using BenchFn = void (*)(benchmark::State&, Size);

void Register(const char* figure, const char* who, BenchFn fn, Size size, bool heavy) {
  const std::string name = std::string(figure) + "/" + who + "/" + bench::SizeName(size);
  auto* b = benchmark::RegisterBenchmark(name.c_str(), fn, size);
  b->UseRealTime()->Unit(benchmark::kMillisecond);
  // A huge iteration takes seconds: a fixed small count keeps the whole run
  // within minutes; the repetitions give the median.
  if (size == Size::kHuge && heavy) b->Iterations(1);
  if (size == Size::kLarge && heavy) b->MinTime(0.2);
}

void RegisterAll() {
  for (Size size : bench::kAllSizes) {
    Register("load", "rapidjson", LoadRapidJson, size, true);
    Register("load", "ours", LoadOurs, size, true);
    Register("load", "ours-maps", LoadOursMaps, size, true);
    Register("floor", "maps", FloorMaps, size, true);
    Register("save", "rapidjson", SaveRapidJson, size, true);
    Register("save", "ours", SaveOurs, size, true);
    Register("save", "ours-merge", SaveMergeOurs, size, true);
    Register("read", "map", ReadMap, size, false);
    Register("read", "nlohmann", ReadNlohmann, size, false);
    Register("read", "ours", ReadOurs, size, false);
    Register("write", "map", WriteMap, size, false);
    Register("write", "ours", WriteOurs, size, false);
#ifdef CP_BENCH_HAVE_QT
    Register("peer", "qsettings-load-read", PeerQtLoadRead, size, true);
#endif
    Register("peer", "ours-load-read", PeerOursLoadRead, size, true);
#ifdef CP_BENCH_HAVE_QT
    Register("peer", "qsettings-write-save", PeerQtWriteSave, size, true);
#endif
    Register("peer", "ours-write-save", PeerOursWriteSave, size, true);
  }
  // One load each is enough: the figure is a size, not a time.
  for (Size size : bench::kAllSizes) {
    for (auto [who, fn] :
         {std::pair{"rapidjson", &MemoryRapidJson}, std::pair{"nlohmann", &MemoryNlohmann},
          std::pair{"maps", &MemoryFloorMaps}, std::pair{"ours", &MemoryOurs},
          std::pair{"ours-maps", &MemoryOursMaps}}) {
      const std::string name = std::string("memory/") + who + "/" + bench::SizeName(size);
      benchmark::RegisterBenchmark(name.c_str(), fn, size)
          ->Iterations(1)
          ->Repetitions(1)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RegisterAll();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  DropStore();
  return 0;
}
