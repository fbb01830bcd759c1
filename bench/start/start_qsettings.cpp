// The same start with QSettings in IniFormat, over an INI file of the same
// preferences (keys "CATEGORY/NAME").
// Usage: start_qsettings INI KEYS
//        start_qsettings --write INI PREFS   (PREFS: TYPE TAB CATEGORY TAB
//        NAME TAB VALUE lines, TYPE i, d, b or s; writes the INI file)
#include <QSettings>
#include <QString>
#include <cstring>

#include "bench/start/startkeys.h"

namespace {

QString Key(const std::string& category, const std::string& name) {
  return QString::fromStdString(category + "/" + name);
}

int Write(const char* ini, const char* prefs) {
  const std::string text = start::ReadFile(prefs);
  QSettings settings(QString::fromUtf8(ini), QSettings::IniFormat);
  start::Fields fields(text);
  while (!fields.done()) {
    const std::string type = fields.Next('\t');
    const std::string category = fields.Next('\t');
    const std::string name = fields.Next('\t');
    const std::string value = fields.Next('\n');
    QVariant v;
    if (type == "i") {
      v = QVariant(std::atoi(value.c_str()));
    } else if (type == "d") {
      v = QVariant(std::strtod(value.c_str(), nullptr));
    } else if (type == "b") {
      v = QVariant(value == "1");
    } else {
      v = QVariant(QString::fromStdString(value));
    }
    settings.setValue(Key(category, name), v);
  }
  settings.sync();
  return settings.status() == QSettings::NoError ? 0 : 5;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--write") == 0) return Write(argv[2], argv[3]);
  if (argc != 3) return 2;
  const std::vector<start::StartKey> keys = start::ReadKeys(argv[2]);
  QSettings settings(QString::fromUtf8(argv[1]), QSettings::IniFormat);
  long long sum = 0;
  for (const start::StartKey& key : keys) {
    const QVariant value = settings.value(Key(key.category, key.name));
    sum += key.is_int ? value.toInt() : value.toString().size();
  }
  return sum == 0 ? 4 : 0;
}
