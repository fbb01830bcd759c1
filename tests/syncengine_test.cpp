// The shared file in a folder that a sync engine carries between two
// computers: a simulated engine (whole files, the later modification wins,
// the other version kept as a conflict copy named as Syncthing, Dropbox or
// Nextcloud name them, at most 10 copies kept), its deliveries landing also
// between a save's look at the file and its rename (through the file-system
// seam), and a randomized history of two hosts saving between syncs and
// restarting.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/preferences/conflictcopies_internal.h"
#include "common/preferences/jsoncommon.h"
#include "common/preferences/jsoncommon_levels_internal.h"
#include "common/preferences/prefs.h"
#include "common/utils/filesystem_internal.h"
#include "tests/support/storeprobe.h"
#include "tests/support/testsupport.h"

namespace tarnel::prefs {
namespace {

namespace fs = std::filesystem;
using testing::StoreProbe;
using testing::TempHome;

std::optional<std::string> Content(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The engine writes its own temporary file and renames it into place; it
// takes no lock of the library's.
void Deliver(const std::string& path, const std::optional<std::string>& content) {
  if (!content) {
    std::remove(path.c_str());
    return;
  }
  const std::string temp = fs::path(path).parent_path() / ".syncthing.tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << *content;
  }
  std::rename(temp.c_str(), path.c_str());
}

std::int64_t ModifiedAt(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

enum class Style { kSyncthing, kDropbox, kNextcloud };

// Two folders kept alike file by file.
class SimEngine {
 public:
  SimEngine(std::string a, std::string b, Style style)
      : folders_{std::move(a), std::move(b)}, style_(style) {}

  // One exchange: a file changed on one side only goes to the other; changed
  // on both, the later modification wins at both and the other becomes a
  // conflict copy (a change wins over a deletion). Then the oldest copies
  // beyond kCap go, on both sides.
  void Sync() {
    std::set<std::string> names;
    for (const std::string& folder : folders_) {
      for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with(".lock") || name.starts_with(".")) continue;  // as .stignore says
        names.insert(name);
      }
    }
    for (const std::string& name : names) {
      const std::string pa = folders_[0] + "/" + name;
      const std::string pb = folders_[1] + "/" + name;
      const std::optional<std::string> a = Content(pa);
      const std::optional<std::string> b = Content(pb);
      std::optional<std::string>& synced = synced_[name];
      if (a == b) {
        synced = a;
        continue;
      }
      const bool a_changed = a != synced;
      const bool b_changed = b != synced;
      if (a_changed && !b_changed) {
        Deliver(pb, a);
        synced = a;
      } else if (b_changed && !a_changed) {
        Deliver(pa, b);
        synced = b;
      } else if (!a || !b) {
        const std::optional<std::string>& kept = a ? a : b;
        Deliver(a ? pb : pa, kept);
        synced = kept;
      } else {
        const bool a_wins = ModifiedAt(pa) >= ModifiedAt(pb);
        const std::string copy = CopyName(name, a_wins ? "AAAAAAA" : "BBBBBBB");
        for (const std::string& folder : folders_) Deliver(folder + "/" + copy, a_wins ? b : a);
        synced_[copy] = a_wins ? b : a;
        copies_.push_back(copy);
        Deliver(a_wins ? pb : pa, a_wins ? a : b);
        synced = a_wins ? a : b;
        ++conflicts;
      }
    }
    // The cap: the engine deletes its oldest copies.
    std::vector<std::string> present;
    for (const std::string& copy : copies_) {
      if (fs::exists(folders_[0] + "/" + copy) || fs::exists(folders_[1] + "/" + copy)) {
        present.push_back(copy);
      }
    }
    while (present.size() > kCap) {
      for (const std::string& folder : folders_) std::remove((folder + "/" + present[0]).c_str());
      synced_.erase(present[0]);
      present.erase(present.begin());
      ++copies_deleted;
    }
    copies_ = present;
  }

  static constexpr std::size_t kCap = 10;
  int conflicts = 0;
  int copies_deleted = 0;

 private:
  std::string CopyName(const std::string& name, const std::string& device) {
    const std::string stem = name.substr(0, name.rfind('.'));
    const std::string ext = name.substr(name.rfind('.'));
    // A clock of its own: one second per copy keeps the names apart.
    const std::time_t t = 1798000000 + static_cast<std::time_t>(++copy_count_);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char date[32], time[32];
    std::strftime(date, sizeof date, style_ == Style::kSyncthing ? "%Y%m%d" : "%Y-%m-%d", &tm);
    std::strftime(time, sizeof time, "%H%M%S", &tm);
    switch (style_) {
      case Style::kSyncthing:
        return stem + ".sync-conflict-" + date + "-" + time + "-" + device + ext;
      case Style::kDropbox:
        return stem + " (" + device + "'s conflicted copy " + date + " (" +
               std::to_string(copy_count_) + "))" + ext;
      case Style::kNextcloud:
        return stem + " (conflicted copy " + date + " " + time + ")" + ext;
    }
    return name;
  }

  std::array<std::string, 2> folders_;
  Style style_;
  std::map<std::string, std::optional<std::string>> synced_;
  std::vector<std::string> copies_;
  int copy_count_ = 0;
};

// Lets the engine deliver, now and then, just before a save renames its file
// into place: between the save's look at the file and its rename.
class LateDeliveries : public utils::FileSystem {
 public:
  LateDeliveries(SimEngine& engine, unsigned seed, int percent)
      : engine_(engine), rng_(seed), percent_(percent) {
    previous_ = Install(this);
  }
  ~LateDeliveries() override { Install(previous_); }

  int Rename(const char* from, const char* to) override {
    MaybeDeliver(to);
    return previous_->Rename(from, to);
  }
  int RenameExchange(const char* from, const char* to) override {
    MaybeDeliver(to);
    return previous_->RenameExchange(from, to);
  }

  int landed = 0;

 private:
  void MaybeDeliver(const std::string& to) {
    if (to.ends_with("/sync/shared.json") && static_cast<int>(rng_() % 100) < percent_) {
      engine_.Sync();
      ++landed;
    }
  }

  SimEngine& engine_;
  std::mt19937 rng_;
  int percent_;
  utils::FileSystem* previous_;
};

// A host's store on a computer's two files: the shared one in the folder the
// engine syncs, the private one beside that folder.
std::string PrivateFile(const std::string& computer) { return computer + "/private/private.json"; }
std::string SharedFile(const std::string& computer) { return computer + "/sync/shared.json"; }
// Computer A's host notes its changes as the library's own classes do (it
// changes the maps only through the store's members); B's has them found by
// comparing memory with the files, as a subclass has: both ways at once.
StoreProbe::Setup HostSetup(int i) {
  return {.maps = i == 0 ? StoreProbe::Maps::kIndexed : StoreProbe::Maps::kDirect};
}

std::optional<std::string> Read(StoreProbe& host, const std::string& name) {
  const ShareLevelOverride shared(kSharedForAllComputers);
  if (!host.IsPreferenceSet("K", tarnel_ustring::FromUtf8(name))) return std::nullopt;
  return host.ReadString("K", tarnel_ustring::FromUtf8(name), "").utf8();
}

struct Figures {
  int keys = 0;
  int lost = 0;            // a key's last acknowledged save is not what a computer reads
  int deletions_back = 0;  // of those, a deleted key that reads a value again
  int unequal = 0;         // keys both computers wrote that they read differently
  int conflicts = 0;
  int copies_deleted = 0;
  int late = 0;
};

// Two computers, each with a host that saves its own keys (and a few keys
// both write) between the engine's syncs, restarts now and then, and reloads.
Figures RunHistory(unsigned seed, Style style, int late_percent) {
  TempHome home;
  const std::array<std::string, 2> computer{home.File("A"), home.File("B")};
  for (const std::string& c : computer) {
    fs::create_directories(c + "/sync");
    fs::create_directories(c + "/private");
  }
  SimEngine engine(computer[0] + "/sync", computer[1] + "/sync", style);
  LateDeliveries late(engine, seed, late_percent);
  std::mt19937 rng(seed);
  std::array<std::optional<StoreProbe>, 2> host;
  for (int i = 0; i < 2; ++i)
    host[i].emplace(PrivateFile(computer[i]), SharedFile(computer[i]), HostSetup(i));
  constexpr int kOwnKeys = 8;
  // The last acknowledged save of each key of its own: a value, or deleted.
  std::map<std::string, std::optional<std::string>> expected;
  std::set<std::string> both_write;
  for (int step = 0; step < 400; ++step) {
    const int i = static_cast<int>(rng() % 2);
    const unsigned action = rng() % 20;
    if (action < 9) {
      std::map<std::string, std::optional<std::string>> writes;
      const ShareLevelOverride shared(kSharedForAllComputers);
      for (int n = 1 + static_cast<int>(rng() % 3); n > 0; --n) {
        std::string key;
        if (rng() % 6 == 0) {
          key = "c" + std::to_string(rng() % 3);
          both_write.insert(key);
        } else {
          key = std::string(1, static_cast<char>('a' + i)) + std::to_string(rng() % kOwnKeys);
        }
        const tarnel_ustring name = tarnel_ustring::FromUtf8(key);
        if (rng() % 5 == 0) {
          host[i]->DeletePreference("K", name);
          writes[key] = std::nullopt;
        } else {
          const std::string value = "v" + std::to_string(step);
          host[i]->WriteString("K", name, tarnel_ustring::FromUtf8(value));
          writes[key] = value;
        }
      }
      host[i]->SavePreferences();
      if (host[i]->LastSaveError().empty()) {
        for (const auto& [key, value] : writes) {
          if (!both_write.count(key)) expected[key] = value;
        }
      }
    } else if (action < 15) {
      engine.Sync();
    } else if (action < 18) {
      host[i]->ReloadChangedFiles();
    } else {
      host[i].reset();  // a restart
      host[i].emplace(PrivateFile(computer[i]), SharedFile(computer[i]), HostSetup(i));
    }
  }
  // The link stays up and both hosts keep running until nothing changes.
  for (int round = 0; round < 8; ++round) {
    engine.Sync();
    for (int i = 0; i < 2; ++i) {
      host[i]->ReloadChangedFiles();
      host[i]->SavePreferences();
    }
  }
  engine.Sync();
  Figures f;
  f.conflicts = engine.conflicts;
  f.copies_deleted = engine.copies_deleted;
  f.late = late.landed;
  for (int i = 0; i < 2; ++i) host[i]->ReloadChangedFiles();
  for (const auto& [key, want] : expected) {
    ++f.keys;
    for (int i = 0; i < 2; ++i) {
      const std::optional<std::string> got = Read(*host[i], key);
      if (got == want) continue;
      ++f.lost;
      if (!want) ++f.deletions_back;
      ADD_FAILURE() << "seed " << seed << ": computer "
                    << "AB"[i] << " reads " << key << " = " << got.value_or("(none)")
                    << ", its last save gave " << want.value_or("(deleted)");
    }
  }
  for (const std::string& key : both_write) {
    if (Read(*host[0], key) != Read(*host[1], key)) ++f.unequal;
  }
  return f;
}

TEST(SimulatedSyncEngine, EveryAcknowledgedSaveSurvivesOnBothComputers) {
  for (const Style style : {Style::kSyncthing, Style::kDropbox, Style::kNextcloud}) {
    Figures total;
    const char* seeds = std::getenv("CP_SYNC_SEEDS");
    const unsigned count = seeds != nullptr && *seeds != '\0' ? std::atoi(seeds) : 4;
    for (unsigned seed = 1; seed <= count; ++seed) {
      const Figures f = RunHistory(seed, style, 15);
      total.keys += f.keys;
      total.lost += f.lost;
      total.deletions_back += f.deletions_back;
      total.unequal += f.unequal;
      total.conflicts += f.conflicts;
      total.copies_deleted += f.copies_deleted;
      total.late += f.late;
    }
    std::printf(
        "engine style %d: %d keys, %d lost, %d deletions back, %d written on both read "
        "differently; %d conflicts, %d copies deleted by the cap, %d deliveries inside a "
        "save\n",
        static_cast<int>(style), total.keys, total.lost, total.deletions_back, total.unequal,
        total.conflicts, total.copies_deleted, total.late);
    EXPECT_EQ(total.lost, 0);
    EXPECT_EQ(total.deletions_back, 0);
    EXPECT_EQ(total.copies_deleted, 0) << "copies are moved aside before the cap deletes them";
    // Keys both computers change while apart (one of them deleting the key)
    // may still read differently: neither can tell whether the other saw its
    // change, which the file does not record per pair. Counted, not required.
    EXPECT_GT(total.conflicts, 0) << "the history made no conflict to show anything";
  }
}

// A pair this computer set, saved and then deleted while the other computer
// only had the set (it read it and saved other pairs): the other computer's
// version, which still holds the set value, does not bring the pair back.
TEST(SimulatedSyncEngine, ADeletionOfAPairTheOtherOnlyReadStaysDeleted) {
  TempHome home;
  const std::array<std::string, 2> computer{home.File("A"), home.File("B")};
  for (const std::string& c : computer) {
    fs::create_directories(c + "/sync");
    fs::create_directories(c + "/private");
  }
  SimEngine engine(computer[0] + "/sync", computer[1] + "/sync", Style::kSyncthing);
  const ShareLevelOverride shared(kSharedForAllComputers);
  StoreProbe a(PrivateFile(computer[0]), SharedFile(computer[0]));
  a.WriteString("K", "del0", "1");
  a.SavePreferences();
  engine.Sync();
  StoreProbe b(PrivateFile(computer[1]), SharedFile(computer[1]));
  ASSERT_EQ(Read(b, "del0"), "1");
  // Apart: A deletes the pair, B saves another one; B's save lands later.
  a.DeletePreference("K", "del0");
  a.SavePreferences();
  b.WriteString("K", "b0", "2");
  b.SavePreferences();
  engine.Sync();
  a.ReloadChangedFiles();
  a.SavePreferences();
  engine.Sync();
  b.ReloadChangedFiles();
  for (StoreProbe* host : {&a, &b}) {
    EXPECT_EQ(Read(*host, "del0"), std::nullopt);
    EXPECT_EQ(Read(*host, "b0"), "2");
  }
}

// Puts a prepared version at the shared file's name just before the first
// save's swap, as an engine's rename landing in that window would.
class OneLateVersion : public utils::FileSystem {
 public:
  OneLateVersion(std::string path, std::string bytes)
      : path_(std::move(path)), bytes_(std::move(bytes)) {
    previous_ = Install(this);
  }
  ~OneLateVersion() override { Install(previous_); }
  int Rename(const char* from, const char* to) override {
    Land(to);
    return previous_->Rename(from, to);
  }
  int RenameExchange(const char* from, const char* to) override {
    Land(to);
    return previous_->RenameExchange(from, to);
  }

 private:
  void Land(const std::string& to) {
    if (to != path_ || bytes_.empty()) return;
    Deliver(path_, bytes_);
    bytes_.clear();
  }
  std::string path_;
  std::string bytes_;
  utils::FileSystem* previous_;
};

// The save swaps its file with the one in place and merges in a version it
// finds there that it had not seen; the other computer need not be running.
TEST(ReplaceWindow, AVersionLandingJustBeforeTheRenameIsMergedIn) {
  TempHome home;
  for (const char* c : {"A", "B"}) {
    fs::create_directories(home.File(c) + "/sync");
    fs::create_directories(home.File(c) + "/private");
  }
  const ShareLevelOverride shared(kSharedForAllComputers);
  const std::string path = home.File("A/sync/shared.json");
  {
    StoreProbe a(PrivateFile(home.File("A")), SharedFile(home.File("A")));
    a.WriteString("K", "x", "1");
    a.SavePreferences();
  }
  fs::copy_file(path, home.File("B/sync/shared.json"));
  std::string theirs;
  {
    StoreProbe b(PrivateFile(home.File("B")), SharedFile(home.File("B")));
    b.WriteString("K", "z", "3");
    b.SavePreferences();
    theirs = Content(home.File("B/sync/shared.json")).value();
  }
  StoreProbe a(PrivateFile(home.File("A")), SharedFile(home.File("A")));
  a.WriteString("K", "y", "2");
  {
    OneLateVersion late(path, theirs);
    a.SavePreferences();
  }
  EXPECT_EQ(a.LastSaveError().utf8(), "");
  StoreProbe reread(PrivateFile(home.File("A")), SharedFile(home.File("A")));
  EXPECT_EQ(Read(reread, "x"), "1");
  EXPECT_EQ(Read(reread, "y"), "2");
  EXPECT_EQ(Read(reread, "z"), "3");
  EXPECT_EQ(Read(a, "z"), "3");
}

}  // namespace
}  // namespace tarnel::prefs

namespace tarnel::prefs::internal {
namespace {

TEST(ConflictCopies, NamesAsTheEnginesWriteThem) {
  const struct {
    const char* name;
    bool copy;
  } cases[] = {
      {"shared.sync-conflict-20261225-101010-ABCDEFG.json", true},
      {"shared (Anna's conflicted copy 2026-12-25).json", true},
      {"shared (Anna's conflicted copy 2026-12-25 (1)).json", true},
      {"shared (conflicted copy 2026-12-25 101010).json", true},
      {"shared (conflicted copy anna 2026-12-25 101010).json", true},
      {"shared.json", false},
      {"shared.json.lock", false},
      {"shared.json.unreadable", false},
      {".shared.json.tmp.Xa81kz", false},
      {"other.sync-conflict-20261225-101010-ABCDEFG.json", false},
      {"shared.sync-conflict-2026122-101010-ABCDEFG.json", false},
      {"shared.sync-conflict-20261225-101010-.json", false},
      {"shared (conflicted copy).json", false},
      {"shared (conflicted copy 2026-12-25 101010).txt", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsConflictCopyName(c.name, "shared.json"), c.copy) << c.name;
}

}  // namespace
}  // namespace tarnel::prefs::internal
