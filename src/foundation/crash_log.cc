/*
 * Writes crash reports from inside signal handlers. Open stores a descriptor and the local-time
 * offset in file-scope state, and Line and Stack later read that state without allocating. Each
 * line is built in a fixed-size SafeText. Put2 and FormatDate turn times into text by plain
 * arithmetic, and WriteAll hands the bytes to write(2). Open must run before a crash for lines to
 * reach the file; without it, or after Close, they go to standard error.
 */
#include "foundation/crash_log.h"

#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

namespace vorn {
namespace {

// Read by the signal-safe calls and swapped by Open and Close; -1 means no file is open.
volatile sig_atomic_t g_fd = -1;
long g_gmtoff = 0;  // seconds east of UTC, taken by Open

// Loops because write may accept only part of the buffer. It retries after EINTR and stops
// silently on any other error or on a zero-byte write.
void WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        size -= size_t(n);
    }
}

// Two decimal digits of 0..99.
void Put2(char*& p, long v) {
    *p++ = char('0' + v / 10 % 10);
    *p++ = char('0' + v % 10);
}

}  // namespace

SafeText& SafeText::Add(const char* text) {
    while (text && *text && len_ + 1 < kCapacity) buf_[len_++] = *text++;
    buf_[len_] = '\0';
    return *this;
}

SafeText& SafeText::Add(long number) {
    char digits[24];
    int n = 0;
    // Negates in unsigned arithmetic so that the most negative long, which has no positive
    // counterpart in long, still yields its digits.
    unsigned long v = number < 0 ? 0UL - (unsigned long)number : (unsigned long)number;
    // Digits come out lowest first: -305 gives "503" and then "-", and the loop below reverses
    // this into "-305".
    do {
        digits[n++] = char('0' + v % 10);
        v /= 10;
    } while (v);
    if (number < 0) digits[n++] = '-';
    char out[24];
    for (int i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
    out[n] = '\0';
    return Add(out);
}

SafeText& SafeText::AddHex(uintptr_t number) {
    char digits[2 * sizeof number];
    int n = 0;
    // Lowest digit first, as above: 255 gives "ff", then "0xff" after the prefix. The do-while
    // makes zero print as "0x0".
    do {
        digits[n++] = "0123456789abcdef"[number & 15];
        number >>= 4;
    } while (number);
    char out[2 * sizeof number + 3] = {'0', 'x'};
    for (int i = 0; i < n; ++i) out[2 + i] = digits[n - 1 - i];
    out[n + 2] = '\0';
    return Add(out);
}

bool CrashLog::Open(const char* path) {
    void* warm[2];
    backtrace(warm, 2);
    time_t now = time(nullptr);
    struct tm tm;
    if (localtime_r(&now, &tm)) g_gmtoff = tm.tm_gmtoff;
    int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0660);
    if (fd < 0) return false;
    // The new descriptor is stored before the old one is closed, so g_fd never holds a descriptor
    // that is already closed.
    int old = g_fd;
    g_fd = fd;
    if (old >= 0) ::close(old);
    return true;
}

void CrashLog::Close() {
    int old = g_fd;
    g_fd = -1;
    if (old >= 0) ::close(old);
}

size_t CrashLog::FormatDate(time_t when, char (&out)[kDateSize]) {
    static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    // Days since 1970-01-01 to a civil date (proleptic Gregorian calendar).
    long t = long(when) + g_gmtoff;
    // Floor division, so a time before the epoch lands on the previous day: t = -1 gives days -1
    // and secs 86399.
    long days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
    long secs = t - days * 86400;
    // Years are counted from March in eras of 146097 days. For example, t = 0 gives z 719468, era
    // 4, doe 135080, yoe 369, doy 306 and mp 10, hence day 1, month 1 and year 369 + 1600 + 1.
    long z = days + 719468;
    long era = (z >= 0 ? z : z - 146096) / 146097;
    long doe = z - era * 146097;
    long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long mp = (5 * doy + 2) / 153;
    long day = doy - (153 * mp + 2) / 5 + 1;
    long month = mp < 10 ? mp + 3 : mp - 9;
    long year = yoe + era * 400 + (month <= 2 ? 1 : 0);

    char* p = out;
    *p++ = '[';
    Put2(p, day);
    *p++ = '/';
    for (int i = 0; i < 3; ++i) *p++ = kMonths[(month - 1) * 3 + i];
    *p++ = '/';
    // Put2 keeps only two digits of its value, so the year is written as its century followed by
    // its last two digits.
    Put2(p, year / 100);
    Put2(p, year % 100);
    *p++ = ':';
    Put2(p, secs / 3600);
    *p++ = ':';
    Put2(p, secs / 60 % 60);
    *p++ = ':';
    Put2(p, secs % 60);
    *p++ = ' ';
    long off = g_gmtoff < 0 ? -g_gmtoff : g_gmtoff;
    *p++ = g_gmtoff < 0 ? '-' : '+';
    Put2(p, off / 3600);
    Put2(p, off / 60 % 60);
    *p++ = ']';
    *p = '\0';
    return size_t(p - out);
}

void CrashLog::Line(const char* tag, const char* text, bool to_console) {
    char date[kDateSize];
    const size_t date_size = FormatDate(time(nullptr), date);
    // As in every log line, a tab would split a field and a control
    // character could forge a line. Room is left for the date, the level,
    // the tag and the newline.
    char clean[SafeText::kCapacity - 96];
    size_t n = 0;
    // One byte is kept for the NUL. Tabs become blanks, and other bytes below 32, line breaks
    // included, are dropped; bytes of 128 and above pass unchanged.
    for (const char* c = text; *c && n + 1 < sizeof clean; ++c) {
        if (*c == '\t')
            clean[n++] = ' ';
        else if ((unsigned char)*c >= 32)
            clean[n++] = *c;
    }
    clean[n] = '\0';
    // One write per line, so that lines of other processes appending to the
    // same file never land inside it.
    SafeText line;
    line.Add(date).Add(" FATAL\t");
    if (tag && *tag) line.Add(tag).Add("\t");
    line.Add(clean).Add("\n");
    const int fd = g_fd;
    if (fd >= 0) WriteAll(fd, line.c_str(), line.size());
    // The console copy starts past the date and the blank after it, at "FATAL". When no file is
    // open, every line goes to the console whatever to_console says.
    if (to_console || fd < 0)
        WriteAll(2, line.c_str() + date_size + 1, line.size() - date_size - 1);
}

void CrashLog::Stack() {
    void* frames[64];
    int n = backtrace(frames, 64);
    const int fd = g_fd;
    // Without a file, the frames go to descriptor 2.
    backtrace_symbols_fd(frames, n, fd >= 0 ? fd : 2);
}

}  // namespace vorn
