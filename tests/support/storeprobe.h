// StoreProbe: the JSON-file store for tests and fuzz targets, with the state
// they look at (the level maps, the dirty flag, the paths, what the files
// loaded) in reach.
//
//   testing::StoreProbe store(home.path());  // private.json, shared.json; loaded
//   store.WriteInt("C", "n", 1);
//   EXPECT_TRUE(store.dirty());
//
// It is a subclass, so the store treats it as any subclass: values are found
// in the maps alone, and a test may change them directly through levels()
// (Maps::kDirect). With Maps::kIndexed it finds them through the value index
// as the library's own classes do; its maps then change only through the
// store's members or mutable_level, and a load keeps the files as they were
// loaded until something needs the maps (levels() and level() build them). Unlike the library's
// store it saves at teardown only when set up to.
//
// Header only, without GoogleTest, so that the fuzz targets build it too.
#ifndef TESTS_SUPPORT_STOREPROBE_H_
#define TESTS_SUPPORT_STOREPROBE_H_

#include <array>
#include <cstdint>
#include <string>

#include "common/preferences/jsoncommon.h"
#include "common/preferences/jsoncommon_levels_internal.h"
#include "common/utils/ustring.h"

namespace tarnel::testing {

// How a StoreProbe finds its values (see the top of this file).
enum class ProbeMaps { kDirect, kIndexed };

// How a StoreProbe on files starts and ends.
struct ProbeSetup {
  bool load = true;               // LoadPreferences at construction
  bool save_at_teardown = false;  // the destructor saves when dirty
  ProbeMaps maps = ProbeMaps::kDirect;
};

class StoreProbe : public prefs::JsonCommon {
 public:
  using Levels = std::array<LevelMap, prefs::kShareLevelNone>;
  using Maps = ProbeMaps;
  using Setup = ProbeSetup;

  // A store without files, for tests of memory alone: nothing loaded, no save
  // at teardown.
  explicit StoreProbe(Maps maps = Maps::kDirect) { Begin(maps); }
  // A store on "private.json" and "shared.json" in `folder`.
  explicit StoreProbe(const std::string& folder, const Setup& setup = Setup())
      : StoreProbe(folder + "/private.json", folder + "/shared.json", setup) {}
  // A store on the two files.
  StoreProbe(const std::string& private_path, const std::string& shared_path,
             const Setup& setup = Setup()) {
    Begin(setup.maps);
    set_paths(private_path, shared_path);
    save_prefs_ = setup.save_at_teardown;
    if (setup.load) LoadPreferences();
  }

  bool dirty() const { return dirty_; }
  void set_dirty(bool dirty) { dirty_ = dirty; }
  // The level maps as they are, to read or to change directly as any
  // subclass may (with Maps::kDirect only).
  Levels& levels() {
    index_->Settle();
    return prefs_;
  }
  const Levels& levels() const {
    index_->Settle();
    return prefs_;
  }
  const LevelMap& level(int n) const {
    index_->Settle();
    return prefs_[n];
  }
  // The level map, for a change at will that the value index then follows.
  LevelMap& mutable_level(int n) { return index_->ForUpdate(n); }
  prefs::internal::ValueIndex& index() { return *index_; }

  void set_paths(const std::string& private_path, const std::string& shared_path) {
    private_path_ = utils::tarnel_ustring::FromUtf8(private_path);
    shared_path_ = utils::tarnel_ustring::FromUtf8(shared_path);
  }
  // What the destructor does: save when dirty, and remove both files first.
  void set_teardown(bool save, bool remove) {
    save_prefs_ = save;
    remove_files_ = remove;
  }

  std::uint64_t timestamp() const { return timestamp_; }
  // Whether the last load found the shared file there but took nothing of it.
  bool shared_not_loaded() const { return shared_not_loaded_; }

 private:
  void Begin(Maps maps) {
    save_prefs_ = false;
    if (maps == Maps::kIndexed) index_->UseAsLibraryClass();
  }
};

}  // namespace tarnel::testing

#endif  // TESTS_SUPPORT_STOREPROBE_H_
