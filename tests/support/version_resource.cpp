// version_resource.cpp - reads back what Windows shows of an exe: the version resource's fields
// (File > Properties > Details) and the embedded manifest, as Explorer and inventories read them.
//
//   version_resource EXE VERSION
//
// Prints the fields; exit code 0 when FileVersion and ProductVersion are VERSION, the fixed
// version's numbers are VERSION's, the other fields are there, and a manifest names the Windows
// versions it supports; 1 otherwise.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// windows.h first: winver.h builds on its types.
#include <winver.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string Field(const std::vector<char>& info, const char* name) {
  const std::string query = std::string("\\StringFileInfo\\040904B0\\") + name;
  char* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueA(info.data(), query.c_str(), reinterpret_cast<void**>(&value), &length) ||
      value == nullptr) {
    return "";
  }
  return std::string(value, std::strlen(value));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: version_resource EXE VERSION\n");
    return 2;
  }
  const char* exe = argv[1];
  const std::string version = argv[2];
  bool ok = true;
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(exe, &ignored);
  std::vector<char> info(size);
  if (size == 0 || !GetFileVersionInfoA(exe, 0, size, info.data())) {
    std::printf("%s has no version resource\n", exe);
    return 1;
  }
  for (const char* name : {"CompanyName", "FileDescription", "FileVersion", "InternalName",
                           "LegalCopyright", "OriginalFilename", "ProductName", "ProductVersion"}) {
    const std::string value = Field(info, name);
    std::printf("%s: %s\n", name, value.c_str());
    if (value.empty()) ok = false;
  }
  if (Field(info, "FileVersion") != version || Field(info, "ProductVersion") != version) ok = false;
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (!VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length) ||
      fixed == nullptr) {
    ok = false;
  } else {
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, "%lu.%lu.%lu",
                  static_cast<unsigned long>(HIWORD(fixed->dwFileVersionMS)),
                  static_cast<unsigned long>(LOWORD(fixed->dwFileVersionMS)),
                  static_cast<unsigned long>(HIWORD(fixed->dwFileVersionLS)));
    std::printf("fixed file version: %s.%lu\n", numbers,
                static_cast<unsigned long>(LOWORD(fixed->dwFileVersionLS)));
    if (version != numbers) ok = false;
  }
  const HMODULE module = LoadLibraryExA(exe, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  const HRSRC manifest =
      module != nullptr ? FindResourceA(module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24)) : nullptr;
  const HGLOBAL loaded = manifest != nullptr ? LoadResource(module, manifest) : nullptr;
  const char* text = loaded != nullptr ? static_cast<const char*>(LockResource(loaded)) : nullptr;
  const std::string xml = text != nullptr ? std::string(text, SizeofResource(module, manifest)) : "";
  const bool declares = xml.find("<supportedOS Id=") != std::string::npos &&
                        xml.find("asInvoker") != std::string::npos;
  std::printf("manifest: %s\n", declares ? "declares the supported Windows versions" : "missing");
  if (!declares) ok = false;
  std::printf("%s\n", ok ? "version resource and manifest as expected" : "NOT as expected");
  return ok ? 0 : 1;
}
