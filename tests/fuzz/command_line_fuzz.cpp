// command_line_fuzz.cpp - argument vectors (the input split at its NUL bytes) for the settings
// phase, without a configuration file, against a plain model of the options.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "app/list_updater.h"
#include "base/text.h"
#include "platform/folder.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/by_path.h"

namespace vestral::fuzzing {
namespace {

constexpr std::size_t kMaxArguments = 64;
constexpr std::size_t kLongest = 260;  // characters a value may have

bool Folded(const std::string& a, const char* option) {
  std::string lower = a;
  for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  return lower == option;
}

// The value of the first occurrence of `option` that is not the last argument.
const std::string* ValueOf(const std::vector<std::string>& args, const char* option) {
  for (std::size_t i = 1; i + 1 < args.size(); ++i) {
    if (Folded(args[i], option)) return &args[i + 1];
  }
  return nullptr;
}

struct Settings {
  bool ok = true;
  std::string configPath = "vestral.cfg";
  std::string listFileName = "movra32.lst";
  std::string directory = ".\\";
  bool quietUnchanged = false;
  bool quietChanged = false;
};

// The options as the user's guide gives them; a value too long for its field is refused.
Settings Model(const std::vector<std::string>& args) {
  Settings s;
  const auto take = [&](const char* option, std::string& field) {
    const std::string* value = ValueOf(args, option);
    if (value == nullptr) return true;
    if (value->size() > kLongest) return false;
    field = *value;
    return true;
  };
  if (!take("-c", s.configPath) || !take("-l", s.listFileName) || !take("-d", s.directory)) {
    s.ok = false;
    return s;
  }
  if (!s.directory.empty() && s.directory.back() != '\\' && s.directory.back() != '/') {
    if (s.directory.size() + 1 > kLongest) {
      s.ok = false;
      return s;
    }
    s.directory += '\\';
  }
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (Folded(args[i], "-s") || Folded(args[i], "-se") || Folded(args[i], "-sn")) {
      s.quietUnchanged = !Folded(args[i], "-sn");
      s.quietChanged = !Folded(args[i], "-se");
      break;
    }
  }
  return s;
}

// True when the configuration path names something that could be read: such inputs are left
// out, so that no file and no device is ever read as the configuration. (Run the target where
// no vestral.cfg exists, or every input without "-c" is left out too.)
// A name that differs from an entry only in letter case names that entry too, as on Windows: a
// scan with the path as its pattern finds it (and, with '*' or '?', more; leaving those out too
// costs nothing).
bool NamesAFile(std::string path) {
  if (path.size() > kLongest) return false;
  platform::DirScan twins;
  if (test::ScanPath(twins, path.c_str())) return true;
  std::replace(path.begin(), path.end(), '\\', '/');
  struct stat status;
  return stat(path.c_str(), &status) == 0 && !S_ISDIR(status.st_mode);
}

}  // namespace
}  // namespace vestral::fuzzing

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vestral::fuzzing::SilenceStandardOutput();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vestral;
  using namespace vestral::fuzzing;
  std::vector<std::string> args = {"vestral"};
  const char* bytes = reinterpret_cast<const char*>(data);
  for (std::size_t at = 0; at <= size && args.size() < kMaxArguments;) {
    const char* end = static_cast<const char*>(std::memchr(bytes + at, '\0', size - at));
    const std::size_t length =
        end != nullptr ? static_cast<std::size_t>(end - (bytes + at)) : size - at;
    args.emplace_back(bytes + at, length);
    at += length + 1;
  }
  const Settings expected = Model(args);
  if (NamesAFile(expected.configPath)) return 0;

  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  ListUpdater updater;
  const bool ok = updater.ParseCommandLine(static_cast<int>(argv.size()), argv.data());
  if (ok != expected.ok) Fail("a value is refused exactly when it does not fit");
  if (!ok) return 0;
  if (updater.configPath != expected.configPath) Fail("the configuration path");
  if (updater.listFileName != expected.listFileName) Fail("the list file name");
  if (updater.directory != expected.directory) Fail("the directory");
  if (updater.quietUnchanged != expected.quietUnchanged ||
      updater.quietChanged != expected.quietChanged) {
    Fail("the quiet options");
  }
  return 0;
}
