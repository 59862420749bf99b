// conprint's entry. On Windows the command line is taken as the wide text it is, so that a name
// in any script reaches the program whole; the program has it in UTF-8.
#include "tools/conprint.h"

#ifdef _WIN32
#include <string>
#include <vector>

#include "tools/conprint_io.h"

int wmain(int argc, wchar_t** wide_argv) {
  // The program never returns, so these live as long as it needs them.
  std::vector<std::string> args;
  std::vector<char*> argv;
  for (int i = 0; i < argc; ++i) args.push_back(utf8_of(wide_argv[i]));
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  conprint_main(argc, argv.data());
}
#else
int main(int argc, char** argv) { conprint_main(argc, argv); }
#endif
