/*
 * Routes typed reads and writes between an in-memory map and the backend's virtual primitives. The
 * scalar and string writes wrap their value in a Variant and meet in WriteVariant; the matching
 * reads ask ReadVariant first and turn to the backend when the cached kind is not the one asked
 * for. SaveVariant turns a Variant back into a typed save, both for immediate writes and for the
 * SavePreferences pass. Byte strings bypass the map in both directions.
 */
#include "common/preferences/preferencesbase.h"

namespace tarnel::prefs {

PreferencesBase::PreferencesBase(bool write_immediately) : write_immediately_(write_immediately) {}

// A derived class that wants its cached values saved must do so in its own destructor: once this
// one runs, the overrides of the save primitives are gone.
PreferencesBase::~PreferencesBase() = default;

int PreferencesBase::ReadInt(const tarnel_ustring& category, const tarnel_ustring& name, int def) {
  const Variant cached = ReadVariant(category, name);
  if (cached.GetType() == Variant::kInt) return static_cast<int>(cached);
  return LoadInt(category, name, def);
}

double PreferencesBase::ReadDouble(const tarnel_ustring& category, const tarnel_ustring& name,
                                   double def) {
  const Variant cached = ReadVariant(category, name);
  // Kinds are compared, not converted: after WriteInt of 5, ReadDouble finds kInt and returns what
  // LoadDouble gives, not 5.0.
  if (cached.GetType() == Variant::kDouble) return static_cast<double>(cached);
  return LoadDouble(category, name, def);
}

tarnel_ustring PreferencesBase::ReadString(const tarnel_ustring& category,
                                           const tarnel_ustring& name, const tarnel_ustring& def) {
  const Variant cached = ReadVariant(category, name);
  if (cached.GetType() == Variant::kString) return cached.GetString();
  return LoadString(category, name, def);
}

bool PreferencesBase::ReadBool(const tarnel_ustring& category, const tarnel_ustring& name,
                               bool def) {
  const Variant cached = ReadVariant(category, name);
  if (cached.GetType() == Variant::kBool) return static_cast<bool>(cached);
  return LoadBool(category, name, def);
}

bool PreferencesBase::WriteInt(const tarnel_ustring& category, const tarnel_ustring& name,
                               int value) {
  return WriteVariant(category, name, Variant(value));
}

bool PreferencesBase::WriteDouble(const tarnel_ustring& category, const tarnel_ustring& name,
                                  double value) {
  return WriteVariant(category, name, Variant(value));
}

bool PreferencesBase::WriteString(const tarnel_ustring& category, const tarnel_ustring& name,
                                  const tarnel_ustring& value) {
  return WriteVariant(category, name, Variant(value));
}

bool PreferencesBase::WriteBool(const tarnel_ustring& category, const tarnel_ustring& name,
                                bool value) {
  return WriteVariant(category, name, Variant(value));
}

std::string PreferencesBase::ReadBinary(const tarnel_ustring& category, const tarnel_ustring& name,
                                        const std::string& def) {
  return LoadBinary(category, name, def);
}

bool PreferencesBase::WriteBinary(const tarnel_ustring& category, const tarnel_ustring& name,
                                  const std::string& value) {
  return SaveBinary(category, name, value);
}

Variant PreferencesBase::ReadVariant(const tarnel_ustring& category, const tarnel_ustring& name) {
  // Looks up with find, since operator[] would insert an empty entry for each missed read, and
  // SavePreferences would then walk it.
  const auto c = cache_.find(category);
  if (c == cache_.end()) return Variant();
  const auto n = c->second.find(name);
  if (n == c->second.end()) return Variant();
  return n->second;
}

bool PreferencesBase::WriteVariant(const tarnel_ustring& category, const tarnel_ustring& name,
                                   const Variant& value) {
  // Variant's assignment copies its source first, so `value` may itself be a
  // part of the cache.
  cache_[category][name].Set(value);
  // A refused save does not undo the cache entry: later reads of that type still return the value,
  // and SavePreferences offers it to the backend again.
  if (write_immediately_) return SaveVariant(category, name, value);
  return true;
}

std::uint64_t PreferencesBase::ReadTimestamp() { return 0; }

void PreferencesBase::LoadPreferences() {}

void PreferencesBase::SavePreferences() {
  // Copies of the keys and the value: a primitive may write through this store
  // again and so change the cache under the walk.
  for (auto c = cache_.begin(); c != cache_.end(); ++c) {
    // Inserting into a std::map leaves its iterators valid, so a primitive may add pairs here; one
    // that sorts after the current position is saved in this same pass. Erasing the current entry
    // would break the walk.
    for (auto n = c->second.begin(); n != c->second.end(); ++n) {
      const tarnel_ustring category = c->first;
      const tarnel_ustring name = n->first;
      const Variant value = n->second;
      SaveVariant(category, name, value);
    }
  }
}

bool PreferencesBase::SaveVariant(const tarnel_ustring& category, const tarnel_ustring& name,
                                  const Variant& value) {
  switch (value.GetType()) {
    case Variant::kBool:
      return SaveBool(category, name, static_cast<bool>(value));
    case Variant::kInt:
      return SaveInt(category, name, static_cast<int>(value));
    case Variant::kDouble:
      return SaveDouble(category, name, static_cast<double>(value));
    case Variant::kString:
      return SaveString(category, name, value.GetString());
    // Reached by the empty variant too, so an immediate WriteVariant of one returns false although
    // the cache now holds it.
    default:
      return false;
  }
}

}  // namespace tarnel::prefs
