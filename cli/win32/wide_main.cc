// pelorin-cli.exe's entry: the arguments as Windows gives them (UTF-16),
// handed on as UTF-8, so that any file name a user can type reaches the
// commands whole; the console shows what they print as UTF-8 while the
// program runs. Linked with -municode.
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cli/command.h"

namespace {

UINT saved_output_code_page = 0;

std::string Utf8(const wchar_t* wide) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  std::string text(n > 0 ? static_cast<std::size_t>(n - 1) : 0, '\0');
  if (n > 1) ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), n, nullptr, nullptr);
  return text;
}

}  // namespace

int wmain(int argc, wchar_t** wargv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    // "/?" asks for the help, as it does of every Windows program.
    args.push_back(i > 0 && std::wstring(wargv[i]) == L"/?" ? "--help" : Utf8(wargv[i]));
  }
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  saved_output_code_page = ::GetConsoleOutputCP();
  if (saved_output_code_page != 0) {
    ::SetConsoleOutputCP(CP_UTF8);
    std::atexit([] { ::SetConsoleOutputCP(saved_output_code_page); });
  }
  return pelorin::cli::Main(argc, argv.data());
}
