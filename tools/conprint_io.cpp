/*
 * Answers the program's questions to the system twice over, once with Win32 and the Microsoft C
 * runtime, once with POSIX calls; _WIN32 picks the half that is built. The Windows half converts
 * names and messages between UTF-8 and UTF-16 at its edges, while the POSIX half passes bytes
 * through untouched. Nothing is stored here about a failed write: the code stays in the system's
 * own last-error slot, so clear_write_error, the write and last_write_error must follow each other
 * directly on one thread. The code read there then feeds reader_gone and write_error_text.
 */
#include "tools/conprint_io.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cwchar>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "runtime/platform/platform.h"

#ifdef _WIN32

namespace {

std::wstring wide_of(std::string_view utf8) {
  // The conversion call treats a length of 0 as an error, so empty text returns early.
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  // Called with no buffer, it only counts. The length is explicit, so no terminator is included:
  // the two bytes of "é" give n = 1.
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), n);
  return wide;
}

// Characters the code page lacks become its default character.
std::string bytes_of(std::wstring_view wide, UINT code_page) {
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  const int n = WideCharToMultiByte(code_page, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(code_page, 0, wide.data(), size, bytes.data(), n, nullptr, nullptr);
  return bytes;
}

}  // namespace

std::string utf8_of(const wchar_t* wide) { return bytes_of(wide, CP_UTF8); }

// Without _O_BINARY the runtime would turn CR LF into LF and take Ctrl-Z as the end of the input.
int open_input(const char* name) { return _wopen(wide_of(name).c_str(), _O_RDONLY | _O_BINARY); }

int read_input(int fd, char* buffer, size_t room) {
  return _read(fd, buffer, static_cast<unsigned>(room));
}

void close_input(int fd) { _close(fd); }

bool reads_own_output(int fd) {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  const auto in = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (GetFileType(out) != FILE_TYPE_DISK) return false;
  BY_HANDLE_FILE_INFORMATION out_info;
  BY_HANDLE_FILE_INFORMATION in_info;
  if (!GetFileInformationByHandle(out, &out_info) || !GetFileInformationByHandle(in, &in_info))
    return false;
  // Volume serial number and file index together identify a file, whatever name or handle it was
  // opened by.
  if (in_info.dwVolumeSerialNumber != out_info.dwVolumeSerialNumber ||
      in_info.nFileIndexHigh != out_info.nFileIndexHigh ||
      in_info.nFileIndexLow != out_info.nFileIndexLow)
    return false;
  const auto size = static_cast<__int64>((static_cast<uint64_t>(in_info.nFileSizeHigh) << 32) |
                                         in_info.nFileSizeLow);
  return _lseeki64(fd, 0, SEEK_CUR) < size;
}

void say_line(std::string_view text) {
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
  const std::wstring line = wide_of(text) + L"\r\n";
  DWORD mode;
  DWORD done;
  // This call succeeds only on a console handle, so it serves as the test; the mode itself is not
  // used.
  if (GetConsoleMode(err, &mode)) {
    WriteConsoleW(err, line.data(), static_cast<DWORD>(line.size()), &done, nullptr);
  } else {
    // A process without a console has no code page that a user reads its text in: UTF-8 keeps
    // every name.
    UINT code_page = GetConsoleOutputCP();
    if (code_page == 0) code_page = CP_UTF8;
    const std::string bytes = bytes_of(line, code_page);
    WriteFile(err, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr);
  }
  platform_std_error_written();
}

void clear_write_error() { SetLastError(0); }
WriteError last_write_error() { return GetLastError(); }

// Windows says "being closed" for a pipe whose reader has gone; Wine says "not connected".
bool reader_gone(WriteError code) {
  return code == ERROR_NO_DATA || code == ERROR_BROKEN_PIPE || code == ERROR_PIPE_NOT_CONNECTED;
}

std::string write_error_text(WriteError code) {
  wchar_t reason[256] = L"";
  // Inserts stay as text because no arguments are passed for them. On failure reason stays empty,
  // and so does the result.
  if (code != 0 && FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, 0, reason, sizeof reason / sizeof *reason,
                                  nullptr) > 0) {
    // The system's text ends in CR LF and a full stop; a message line ends here.
    size_t n = std::wcslen(reason);
    while (n > 0 && (reason[n - 1] == L'\r' || reason[n - 1] == L'\n' || reason[n - 1] == L'.'))
      reason[--n] = L'\0';
  }
  return utf8_of(reason);
}

bool has_wildcard(const char* operand) { return std::strpbrk(operand, "*?") != nullptr; }

std::vector<std::string> matching_names(const char* pattern) {
  const std::wstring wide = wide_of(pattern);
  // The search returns bare names, so the folder part is put back in front: for logs\*.txt the
  // last separator is at 4 and folder is "logs\". The colon covers C:*.txt.
  const size_t name_start = wide.find_last_of(L"\\/:");
  const std::wstring folder =
      name_start == std::wstring::npos ? std::wstring() : wide.substr(0, name_start + 1);
  std::vector<std::wstring> found;
  WIN32_FIND_DATAW entry;
  const HANDLE search = FindFirstFileW(wide.c_str(), &entry);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      if (std::wcscmp(entry.cFileName, L".") == 0 || std::wcscmp(entry.cFileName, L"..") == 0)
        continue;
      found.push_back(folder + entry.cFileName);
    } while (FindNextFileW(search, &entry));
    FindClose(search);
  }
  // Each file system lists in its own order: NTFS (and Wine) case-folded, FAT as its folder
  // holds the names.
  std::sort(found.begin(), found.end(), [](const std::wstring& a, const std::wstring& b) {
    // TRUE ignores case; names that differ only in case compare equal, as a strict ordering for
    // the sort requires.
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_LESS_THAN;
  });
  std::vector<std::string> names;
  names.reserve(found.size());
  for (const std::wstring& name : found) names.push_back(utf8_of(name.c_str()));
  return names;
}

#else

int open_input(const char* name) { return open(name, O_RDONLY | O_CLOEXEC); }

int read_input(int fd, char* buffer, size_t room) {
  for (;;) {
    const ssize_t n = read(fd, buffer, room);
    // A signal that arrives before any byte is read gives EINTR, which is no error of the input:
    // read again.
    if (n >= 0 || errno != EINTR) return static_cast<int>(n);
  }
}

void close_input(int fd) { close(fd); }

bool reads_own_output(int fd) {
  struct stat out;
  struct stat in;
  if (fstat(STDOUT_FILENO, &out) != 0 || !S_ISREG(out.st_mode)) return false;
  if (fstat(fd, &in) != 0 || in.st_dev != out.st_dev || in.st_ino != out.st_ino) return false;
  // With 10 bytes in a, "conprint a >> a" compares 0 < 10 and is caught; after "> a" the shell has
  // emptied the file, and 0 < 0 is false.
  return lseek(fd, 0, SEEK_CUR) < in.st_size;
}

void say_line(std::string_view text) {
  std::string line(text);
  line += '\n';
  // One write where the system takes it whole, so that lines of two programs do not mix.
  for (size_t done = 0; done < line.size();) {
    // After a partial write the loop goes on from done: if 60 of 100 bytes were taken, the next
    // call offers the last 40.
    const ssize_t n = write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  platform_std_error_written();
}

void clear_write_error() { errno = 0; }
WriteError last_write_error() { return static_cast<WriteError>(errno); }
// EPIPE is seen only where SIGPIPE is ignored, blocked or handled; by default that signal ends the
// process first.
bool reader_gone(WriteError code) { return code == EPIPE; }

std::string write_error_text(WriteError code) {
  // strerror has words for 0 too, so that case is answered here with the empty text.
  return code != 0 ? std::strerror(static_cast<int>(code)) : "";
}

#endif
