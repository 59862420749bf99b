// The layers the sources keep, read from the tree itself: a module (a header and its source)
// includes only what lies below it, so no two modules of the runtime need each other, directly
// or round a loop; and the program's own logic in bench/ names no operating-system header, all
// of which it reaches through the runtime.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path ROOT = SOURCE_ROOT;

// Every header and source below folder, by its path from the root.
std::vector<std::string> sources_below(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(ROOT / folder)) {
    const std::string ext = e.path().extension().string();
    if (e.is_regular_file() && (ext == ".h" || ext == ".cpp"))
      found.push_back(fs::relative(e.path(), ROOT).generic_string());
  }
  return found;
}

// The targets of a source's #include lines, quoted ("...") or angled (<...>).
std::vector<std::string> includes_of(const std::string& source, bool quoted) {
  static const std::regex QUOTED(R"re(^\s*#\s*include\s*"([^"]+)")re");
  static const std::regex ANGLED(R"re(^\s*#\s*include\s*<([^>]+)>)re");
  std::ifstream in(ROOT / source);
  std::vector<std::string> targets;
  std::smatch m;
  for (std::string line; std::getline(in, line);)
    if (std::regex_search(line, m, quoted ? QUOTED : ANGLED)) targets.push_back(m[1]);
  return targets;
}

std::string module_of(const std::string& path) { return path.substr(0, path.rfind('.')); }

TEST(SourceLayersTest, NoTwoRuntimeModulesNeedEachOther) {
  std::map<std::string, std::set<std::string>> uses;
  for (const std::string& source : sources_below("runtime")) {
    const std::string self = module_of(source);
    uses[self];
    for (const std::string& target : includes_of(source, true))
      if (target.rfind("runtime/", 0) == 0 && module_of(target) != self)
        uses[self].insert(module_of(target));
  }
  ASSERT_GT(uses.size(), 20u) << "the runtime's sources were not found under " << ROOT;

  // A depth-first walk: a module met again while it is still on the path closes a loop.
  std::map<std::string, int> state;  // 1 on the path, 2 done
  std::vector<std::string> path;
  std::vector<std::string> loops;
  std::function<void(const std::string&)> walk = [&](const std::string& m) {
    state[m] = 1;
    path.push_back(m);
    for (const std::string& next : uses[m]) {
      if (state[next] == 1) {
        std::string loop;
        for (auto it = std::find(path.begin(), path.end(), next); it != path.end(); ++it)
          loop += *it + " -> ";
        loops.push_back(loop + next);
      } else if (state[next] == 0) {
        walk(next);
      }
    }
    path.pop_back();
    state[m] = 2;
  };
  for (const auto& [m, targets] : uses)
    if (state[m] == 0) walk(m);
  for (const std::string& loop : loops) ADD_FAILURE() << "modules that need each other: " << loop;
}

TEST(SourceLayersTest, BenchNamesNoOperatingSystemHeader) {
  // The C++ library's headers have no suffix; the C and operating-system ones end in .h
  // (windows.h, unistd.h, pthread.h, linux/futex.h, sched.h ...).
  const std::vector<std::string> sources = sources_below("bench");
  ASSERT_FALSE(sources.empty());
  for (const std::string& source : sources)
    for (const std::string& header : includes_of(source, false))
      EXPECT_EQ(header.find('.'), std::string::npos) << source << " includes <" << header << ">";
}

}  // namespace
