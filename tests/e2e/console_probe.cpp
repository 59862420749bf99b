// Sets a Windows console up as a user's console may be (a buffer taller than its window, the
// window further down the buffer, lines a shell has already written), runs a program on it, and
// reads the whole buffer back, so that the Windows end-to-end scripts can hold what a runtime
// program leaves in the buffer against what the in-memory console leaves after the same text.
// It makes the Windows console calls itself, not through the runtime, so that it also shows what
// Wine's console does with the calls the runtime makes (tests/e2e/wine_faults.sh).
//
//   console_probe [-r REPORT] COMMAND...
//
// Numbers are decimal; TEXT takes \xHH, \s (space) and \\ escapes.
//   buffer COLS ROWS    SetConsoleScreenBufferSize
//   window L T R B      SetConsoleWindowInfo, absolute
//   cursor X Y          SetConsoleCursorPosition
//   print TEXT          WriteConsoleA of TEXT, as a shell's own output
//   draw X Y TEXT       WriteConsoleOutputW of TEXT's characters, attribute 7, as one row of
//                       cells from (X, Y)
//   run COMMAND LINE    the rest of the line as a process on this console; waits for its end
//   noinput COMMAND LINE
//                       the same, started without a standard input handle (its output and
//                       error the probe's own), as a Unix shell cannot start a Windows program
//   info                the buffer size, the cursor and the window
//   dump                info, then every row of the buffer, trailing spaces cut: "row N TEXT"
//   wait FILE           waits (two minutes at most) until FILE exists
//   free                FreeConsole
//   input               takes control events (reported, and taken, so that the probe lives on
//                       to report more) and reads the console input until a peek or a read
//                       fails: "ctrl TYPE", "key D VK SCAN CH STATE" (hexadecimal, as
//                       input_probe's), "peek N" whenever the count of waiting records changes
// Each command reports a line ("buffer ok", "run exit 0" ...); a failed call reports
// "NAME failed ERROR", with the error GetLastError gives.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/e2e/probe_report.h"

namespace {

constexpr DWORD WAIT_STEP_MS = 20;
constexpr DWORD WAIT_LIMIT_MS = 120'000;
constexpr DWORD INPUT_POLL_MS = 20;

void say_result(const char* what, BOOL ok) {
  if (ok)
    say("%s ok", what);
  else
    say("%s failed %lu", what, GetLastError());
}

// The first count numbers of text; the rest of the text goes to rest, or must be empty when
// rest is null. False when they are not there.
bool numbers(const std::string& text, size_t count, std::vector<SHORT>* n,
             std::string* rest = nullptr) {
  const char* p = text.c_str();
  for (size_t i = 0; i < count; ++i) {
    char* end = nullptr;
    const long v = std::strtol(p, &end, 10);
    if (end == p) return false;
    n->push_back(static_cast<SHORT>(v));
    p = end;
  }
  if (*p == ' ') ++p;
  if (rest) {
    *rest = p;
    return true;
  }
  return *p == '\0';
}

HANDLE output() { return GetStdHandle(STD_OUTPUT_HANDLE); }

bool info(CONSOLE_SCREEN_BUFFER_INFO* i) {
  if (!GetConsoleScreenBufferInfo(output(), i)) {
    say_result("info", FALSE);
    return false;
  }
  say("info size %d %d cursor %d %d window %d %d %d %d", i->dwSize.X, i->dwSize.Y,
      i->dwCursorPosition.X, i->dwCursorPosition.Y, i->srWindow.Left, i->srWindow.Top,
      i->srWindow.Right, i->srWindow.Bottom);
  return true;
}

void dump() {
  CONSOLE_SCREEN_BUFFER_INFO i;
  if (!info(&i)) return;
  std::vector<wchar_t> row(static_cast<size_t>(i.dwSize.X));
  std::vector<char> text(row.size() * 4);
  for (SHORT y = 0; y < i.dwSize.Y; ++y) {
    DWORD read = 0;
    if (!ReadConsoleOutputCharacterW(output(), row.data(), static_cast<DWORD>(row.size()),
                                     COORD{0, y}, &read)) {
      say_result("row", FALSE);
      return;
    }
    while (read > 0 && row[read - 1] == L' ') --read;
    const int n = WideCharToMultiByte(CP_UTF8, 0, row.data(), static_cast<int>(read), text.data(),
                                      static_cast<int>(text.size()), nullptr, nullptr);
    say("row %d %.*s", y, n, text.data());
  }
}

void draw(SHORT x, SHORT y, const std::string& text) {
  std::vector<CHAR_INFO> cells(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    cells[i].Char.UnicodeChar = static_cast<unsigned char>(text[i]);
    cells[i].Attributes = 7;
  }
  const SHORT width = static_cast<SHORT>(text.size());
  SMALL_RECT target{x, y, static_cast<SHORT>(x + width - 1), y};
  say_result("draw", WriteConsoleOutputW(output(), cells.data(), COORD{width, 1}, COORD{0, 0},
                                         &target));
}

void run_program(const std::string& line, bool with_input) {
  std::vector<char> command(line.begin(), line.end());
  command.push_back('\0');
  STARTUPINFOA si{};
  si.cb = sizeof si;
  if (!with_input) {
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nullptr;
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  }
  PROCESS_INFORMATION pi{};
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                      &pi)) {
    say_result("run", FALSE);
    return;
  }
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(pi.hProcess, &status);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  say("run exit %lu", status);
}

BOOL WINAPI on_ctrl(DWORD type) {
  say("ctrl %lu", type);
  return TRUE;
}

void watch_input() {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  SetConsoleCtrlHandler(on_ctrl, TRUE);
  say("input ready %lu", GetCurrentProcessId());
  DWORD last_count = 0;
  for (;;) {
    INPUT_RECORD r;
    DWORD count = 0;
    if (!PeekConsoleInputA(in, &r, 1, &count)) {
      say_result("peek", FALSE);
      return;
    }
    if (count != last_count) say("peek %lu", count);
    last_count = count;
    if (count == 0) {
      Sleep(INPUT_POLL_MS);
      continue;
    }
    if (!ReadConsoleInputA(in, &r, 1, &count)) {
      say_result("read", FALSE);
      return;
    }
    if (count == 1 && r.EventType == KEY_EVENT) {
      const KEY_EVENT_RECORD& k = r.Event.KeyEvent;
      say("key %d %02X %02X %02X %03lX", k.bKeyDown ? 1 : 0, k.wVirtualKeyCode,
          k.wVirtualScanCode, static_cast<unsigned char>(k.uChar.AsciiChar), k.dwControlKeyState);
    }
  }
}

bool exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// One command; false when it is not understood.
bool run(const std::string& line) {
  const size_t space = line.find(' ');
  const std::string op = line.substr(0, space);
  const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
  std::vector<SHORT> n;
  std::string text;
  if (op == "buffer" && numbers(rest, 2, &n)) {
    say_result("buffer", SetConsoleScreenBufferSize(output(), COORD{n[0], n[1]}));
  } else if (op == "window" && numbers(rest, 4, &n)) {
    const SMALL_RECT w{n[0], n[1], n[2], n[3]};
    say_result("window", SetConsoleWindowInfo(output(), TRUE, &w));
  } else if (op == "cursor" && numbers(rest, 2, &n)) {
    say_result("cursor", SetConsoleCursorPosition(output(), COORD{n[0], n[1]}));
  } else if (op == "print" && !rest.empty()) {
    text = unescape(rest);
    DWORD written = 0;
    say_result("print",
               WriteConsoleA(output(), text.data(), static_cast<DWORD>(text.size()), &written,
                             nullptr) &&
                   written == text.size());
  } else if (op == "draw" && numbers(rest, 2, &n, &text) && !text.empty()) {
    draw(n[0], n[1], unescape(text));
  } else if ((op == "run" || op == "noinput") && !rest.empty()) {
    run_program(rest, op == "run");
  } else if (op == "info" && rest.empty()) {
    CONSOLE_SCREEN_BUFFER_INFO i;
    info(&i);
  } else if (op == "dump" && rest.empty()) {
    dump();
  } else if (op == "wait" && !rest.empty()) {
    DWORD waited = 0;
    while (!exists(rest) && waited < WAIT_LIMIT_MS) {
      Sleep(WAIT_STEP_MS);
      waited += WAIT_STEP_MS;
    }
    say(waited < WAIT_LIMIT_MS ? "wait ok" : "wait timeout");
  } else if (op == "free" && rest.empty()) {
    say_result("free", FreeConsole());
  } else if (op == "input" && rest.empty()) {
    watch_input();
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  if (argc > 2 && std::strcmp(argv[1], "-r") == 0) {
    report = std::fopen(argv[2], "w");
    if (!report) return 2;
    first = 3;
  }
  int status = 0;
  for (int i = first; i < argc; ++i) {
    if (!run(argv[i])) {
      say("bad command: %s", argv[i]);
      status = 2;
    }
  }
  return status;
}
