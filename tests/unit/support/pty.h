// Pseudo-terminals for the tests of the terminal backend: the slave side is the program's
// terminal and the master side plays the terminal itself. POSIX only.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

// A new pair, neither side the controlling terminal; the caller closes both.
inline ::testing::AssertionResult open_pty(int* master, int* slave) {
  *master = posix_openpt(O_RDWR | O_NOCTTY);
  *slave = -1;
  if (*master < 0) return ::testing::AssertionFailure() << "posix_openpt failed";
  if (grantpt(*master) != 0 || unlockpt(*master) != 0)
    return ::testing::AssertionFailure() << "the slave cannot be unlocked";
  *slave = open(ptsname(*master), O_RDWR | O_NOCTTY);
  if (*slave < 0) return ::testing::AssertionFailure() << "the slave cannot be opened";
  return ::testing::AssertionSuccess();
}

// Two terminal modes are the same in every flag and control character.
inline ::testing::AssertionResult same_mode(const termios& a, const termios& b) {
  if (a.c_iflag != b.c_iflag) return ::testing::AssertionFailure() << "c_iflag differs";
  if (a.c_oflag != b.c_oflag) return ::testing::AssertionFailure() << "c_oflag differs";
  if (a.c_cflag != b.c_cflag) return ::testing::AssertionFailure() << "c_cflag differs";
  if (a.c_lflag != b.c_lflag) return ::testing::AssertionFailure() << "c_lflag differs";
  if (std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) != 0)
    return ::testing::AssertionFailure() << "c_cc differs";
  return ::testing::AssertionSuccess();
}

inline void write_all(int fd, const std::string& bytes) {
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// What fd gives until want bytes have come or nothing more comes for quiet_ms.
inline std::string read_until_quiet(int fd, int quiet_ms, std::size_t want = std::string::npos) {
  std::string got;
  char buf[4096];
  while (got.size() < want) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, quiet_ms) <= 0 || !(p.revents & POLLIN)) break;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}
