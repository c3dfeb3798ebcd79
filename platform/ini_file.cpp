/*
 * Each read loads the whole file, or the content held since BeginUpdate, splits it into lines that
 * keep their own line ends, locates the first matching section and key, and converts the value.
 * Each write does the same, edits that line list and joins it back. The result is then either kept
 * in held_content_ or written through a temporary file that is renamed over the original. Number
 * text is converted by the free functions at the end, using FormatSettings.DecimalSeparator for
 * floats.
 */
#include "platform/ini_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/decimal_text.h"
#include "platform/format_settings.h"
#include "platform/name_match.h"
#include "platform/regular_file.h"

namespace {

struct Line {
    std::string text;  // without its line end
    std::string eol;   // "\n", "\r\n", or empty for a last line without one
};

// Each line keeps its own end, so the file can be joined back byte for byte: "a\r\nb" gives
// {"a","\r\n"} and {"b",""}. Empty content gives no lines, and a '\r' that is not directly before
// '\n' stays in the text.
std::vector<Line> split_lines(const std::string& content) {
    std::vector<Line> lines;
    std::size_t pos = 0;
    while (pos < content.size()) {
        const std::size_t nl = content.find('\n', pos);
        if (nl == std::string::npos) {
            lines.push_back({content.substr(pos), ""});
            break;
        }
        std::size_t end = nl;
        if (end > pos && content[end - 1] == '\r') --end;
        lines.push_back({content.substr(pos, end - pos), content.substr(end, nl + 1 - end)});
        pos = nl + 1;
    }
    return lines;
}

// "[name]" (the closing bracket may be missing): true, with the name.
bool section_header(std::string_view text, std::string_view& name) {
    // Leading blanks are dropped, so "  [x]" is still a header; text after ']' is ignored, so
    // "[a]b" names "a".
    text = trim_blanks(text);
    if (text.empty() || text.front() != '[') return false;
    text.remove_prefix(1);
    name = text.substr(0, text.find(']'));
    return true;
}

// "key=value" outside a comment: true, with the key and the value, both trimmed.
bool key_line(std::string_view text, std::string_view& key, std::string_view& value) {
    text = trim_blanks(text);
    // A line that starts with ';' is a comment even when it holds '='. Only the first '=' splits,
    // so "a=b=c" gives key "a" and value "b=c".
    if (text.empty() || text.front() == '[' || text.front() == ';') return false;
    const std::size_t eq = text.find('=');
    if (eq == std::string_view::npos) return false;
    key = trim_blanks(text.substr(0, eq));
    value = trim_blanks(text.substr(eq + 1));
    return true;
}

constexpr std::size_t kNone = std::string::npos;

// Where a key stands: the first section of that name and the first such key in it, and the index
// behind the section's last non-blank line, where a new key goes.
struct Place {
    std::size_t section = kNone;
    std::size_t key = kNone;
    std::size_t insert_at = kNone;
};

// The scan stops at the first header after the matching section, so a later section of the same
// name is never searched. insert_at moves to each non-blank line of the section and is then moved
// one past it. Example: header at 2, keys at 3 and 4, blank line at 5 gives insert_at 5, so
// trailing blank lines stay after a new key.
Place locate(const std::vector<Line>& lines, const std::string& section, const std::string& ident) {
    Place place;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view name;
        if (section_header(lines[i].text, name)) {
            if (place.section != kNone) break;  // the end of the first matching section
            if (same_name(name, section)) place.section = place.insert_at = i;
            continue;
        }
        if (place.section == kNone) continue;
        if (!trim_blanks(lines[i].text).empty()) place.insert_at = i;
        std::string_view key;
        std::string_view value;
        if (place.key == kNone && key_line(lines[i].text, key, value) && same_name(key, ident)) {
            place.key = i;
        }
    }
    // Without a matching section insert_at stays kNone and is left alone; WriteString does not use
    // it in that case.
    if (place.insert_at != kNone) ++place.insert_at;
    return place;
}

// A settings file larger than this is not read: its reads give their defaults and a write
// raises, so that the file is never cut short by a rewrite.
constexpr std::size_t kFileLimit = 1 << 20;

[[noreturn]] void fail(const std::string& path, int error) {
    throw EIniFileException("Unable to write to " + path + ": " +
                            std::error_code(error, std::generic_category()).message());
}

// The temporaries "<name>.~<pid>-<n>" of path that a process left when it ended between making
// one and renaming it (killed, for one). A temporary of a process that still runs is its own.
void remove_stale_temporaries(const std::string& path) {
    // "/etc/app.ini" gives folder "/etc/" and prefix "app.ini.~"; a bare name is looked up in ".".
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == kNone ? "." : path.substr(0, slash + 1);
    const std::string prefix = path.substr(slash == kNone ? 0 : slash + 1) + ".~";
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr) return;
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(listing)) {
        std::string_view rest = entry->d_name;
        if (!rest.starts_with(prefix)) continue;
        rest.remove_prefix(prefix.size());
        pid_t pid = 0;
        unsigned long n = 0;
        const char* end = rest.data() + rest.size();
        // Only names of the exact form "<pid>-<n>", both parts digits, are considered; anything
        // else is left alone.
        const auto [dash, pid_error] = std::from_chars(rest.data(), end, pid);
        if (pid_error != std::errc() || dash == end || *dash != '-') continue;
        const auto [last, n_error] = std::from_chars(dash + 1, end, n);
        if (n_error != std::errc() || last != end || pid <= 0 || pid == self) continue;
        // Signal 0 only probes for the process. Only ESRCH proves that no such process exists,
        // whereas EPERM means it exists under another user.
        if (::kill(pid, 0) == 0 || errno != ESRCH) continue;  // alive, or not ours to know
        ::unlinkat(::dirfd(listing), entry->d_name, 0);
    }
    ::closedir(listing);
}

// Writes the whole content to a new file beside the old one and renames it over the old one.
void replace_file(const std::string& path, const std::string& content) {
    // The counter is shared by every TIniFile in the process and is atomic, so threads get
    // distinct names; the pid keeps processes apart.
    static std::atomic<unsigned> counter{0};
    remove_stale_temporaries(path);
    std::string temp;
    int fd = -1;
    // O_EXCL makes an existing name fail with EEXIST, and then the next number is tried, up to 100
    // times. Any other error ends the attempts.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = path + ".~" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) fail(path, errno);
    struct stat old {};
    // The temporary takes the old file's permission bits; otherwise the rename would leave it at
    // 0666 less the umask.
    if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) ::fchmod(fd, old.st_mode & 07777);
    // fsync comes before the rename, so the name never points at content that has not reached the
    // disk.
    bool ok = write_fully(fd, content.data(), content.size()) == content.size() && ::fsync(fd) == 0;
    int error = ok ? 0 : errno;
    // An error from close counts only when nothing failed earlier, so the first errno is the one
    // reported.
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && ::rename(temp.c_str(), path.c_str()) == 0) return;
    if (ok) error = errno;  // a folder in the file's place, for one
    ::unlink(temp.c_str());
    fail(path, error);
}

bool has_line_break(const std::string& s) { return s.find_first_of("\r\n") != kNone; }

}  // namespace

TIniFile::TIniFile(const std::string& FileName) : file_name_(FileName) {}

// While writes are held, reads see held_content_. Otherwise any read result other than kOk, such
// as a missing or oversized file, gives Default.
std::string TIniFile::ReadString(const std::string& Section, const std::string& Ident,
                                 const std::string& Default) const {
    std::string content;
    if (held_) {
        content = held_content_;
    } else if (read_regular_file(file_name_, kFileLimit, content) != FileRead::kOk) {
        return Default;
    }
    const std::vector<Line> lines = split_lines(content);
    const Place place = locate(lines, Section, Ident);
    if (place.key == kNone) return Default;
    std::string_view key;
    std::string_view value;
    // locate already matched this line as a key line, so the call succeeds and only extracts the
    // trimmed value.
    key_line(lines[place.key].text, key, value);
    return std::string(value);
}

int32_t TIniFile::ReadInteger(const std::string& Section, const std::string& Ident,
                              int32_t Default) const {
    int32_t value = 0;
    // A missing key reads as "", which the conversion rejects, so Default is returned.
    return ini_text_to_int(ReadString(Section, Ident, ""), value) ? value : Default;
}

bool TIniFile::ReadBool(const std::string& Section, const std::string& Ident, bool Default) const {
    // "2" reads as true; a value that does not convert yields Default.
    return ReadInteger(Section, Ident, Default ? 1 : 0) != 0;
}

double TIniFile::ReadFloat(const std::string& Section, const std::string& Ident,
                           double Default) const {
    double value = 0.0;
    return ini_text_to_float(ReadString(Section, Ident, ""), FormatSettings.DecimalSeparator, value)
               ? value
               : Default;
}

void TIniFile::WriteString(const std::string& Section, const std::string& Ident,
                           const std::string& Value) {
    // A line break would split the new line into several, changing the file's structure.
    if (has_line_break(Section) || has_line_break(Ident) || has_line_break(Value)) {
        throw EIniFileException("Unable to write to " + file_name_ +
                                ": line break in a name or value");
    }
    std::string content;
    if (held_) {
        content = held_content_;
    } else if (read_regular_file(file_name_, kFileLimit, content) == FileRead::kFailed) {
        fail(file_name_, errno);
    }
    std::vector<Line> lines = split_lines(content);
    // New lines copy the first line's end style; an empty file, or one whose only line has no end,
    // uses "\n".
    const std::string eol = (lines.empty() || lines.front().eol.empty()) ? "\n" : lines.front().eol;
    const Place place = locate(lines, Section, Ident);
    if (place.key != kNone) {
        std::string& text = lines[place.key].text;
        // Everything up to and including the first '=' is kept and only the value is replaced:
        // "Key =old" becomes "Key =new".
        text = text.substr(0, text.find('=') + 1) + Value;
    } else {
        std::size_t at = place.insert_at;
        std::vector<Line> added;
        // If the section is missing, a header and the key are appended at the end of the file.
        if (place.section == kNone) {
            at = lines.size();
            added.push_back({"[" + Section + "]", eol});
        }
        added.push_back({Ident + "=" + Value, eol});
        // Without this, a last line with no line end would run into the new one, as in "a=1b=2".
        if (at > 0 && lines[at - 1].eol.empty()) lines[at - 1].eol = eol;
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), added.begin(), added.end());
    }
    std::string out;
    out.reserve(content.size() + Section.size() + Ident.size() + Value.size() + 8);
    for (const Line& line : lines) {
        out += line.text;
        out += line.eol;
    }
    // held_ marks held_content_ as the current file, so later reads and writes start from it
    // instead of the disk.
    if (holding_) {
        held_content_ = std::move(out);
        held_ = true;
    } else {
        replace_file(file_name_, out);
    }
}

void TIniFile::WriteInteger(const std::string& Section, const std::string& Ident, int32_t Value) {
    WriteString(Section, Ident, std::to_string(Value));
}

void TIniFile::WriteBool(const std::string& Section, const std::string& Ident, bool Value) {
    WriteString(Section, Ident, Value ? "1" : "0");
}

void TIniFile::WriteFloat(const std::string& Section, const std::string& Ident, double Value) {
    WriteString(Section, Ident, ini_float_to_text(Value, FormatSettings.DecimalSeparator));
}

// Only the flag is set here; the content is loaded by the first held write.
void TIniFile::BeginUpdate() { holding_ = true; }

void TIniFile::UpdateFile() {
    const bool held = held_;
    // The state is reset before replace_file, so if it raises, holding has still ended and the
    // held writes are dropped.
    holding_ = held_ = false;
    std::string content = std::move(held_content_);
    held_content_.clear();
    if (held) replace_file(file_name_, content);
}

// The sign is read before the base prefix, so "-$10" is -16. from_chars then accepts no second
// sign, so "--5" fails.
bool ini_text_to_int(const std::string& text, int32_t& value) {
    std::string_view s = trim_blanks(text);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    if (!s.empty() && s.front() == '$') {
        base = 16;
        s.remove_prefix(1);
    } else if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    if (s.empty()) return false;
    uint64_t magnitude = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
    if (ec != std::errc() || end != s.data() + s.size()) return false;
    if (base == 16) {
        // Up to eight hexadecimal digits give the 32-bit pattern, so $FFFFFFFF is -1.
        if (magnitude > 0xFFFFFFFFull) return false;
        const uint32_t bits = static_cast<uint32_t>(magnitude);
        // The negation wraps in 32 bits: "-$1" becomes 0u - 1, the pattern of -1.
        value = static_cast<int32_t>(negative ? 0u - bits : bits);
        return true;
    }
    // Negative numbers may reach 2147483648, so "-2147483648" reads but "2147483648" does not.
    if (magnitude > (negative ? 2147483648ull : 2147483647ull)) return false;
    value = static_cast<int32_t>(negative ? -static_cast<int64_t>(magnitude)
                                          : static_cast<int64_t>(magnitude));
    return true;
}

bool ini_text_to_float(const std::string& text, std::string_view decimal_separator, double& value) {
    // Blanks are trimmed and exponent notation is accepted, matching what ini_float_to_text
    // writes.
    return read_decimal_text(trim_blanks(text), decimal_separator, DecimalSyntax::kScientific,
                             value);
}

std::string ini_float_to_text(double value, std::string_view decimal_separator) {
    char buffer[64];
    // At most 15 significant digits: 0.1 gives "0.1", and 1.0/3 gives "0.333333333333333".
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15);
    std::string text(buffer, result.ptr);
    // "1e+20" and "1.5e-06" become "1E20" and "1.5E-6".
    const std::size_t e = text.find('e');
    if (e != kNone) {
        // Leading zeros of the exponent are dropped but its last digit is kept, so "e+00" becomes
        // "E0".
        std::size_t digits = e + 1;
        std::string exponent = "E";
        if (digits < text.size() && (text[digits] == '+' || text[digits] == '-')) {
            if (text[digits] == '-') exponent += '-';
            ++digits;
        }
        while (digits + 1 < text.size() && text[digits] == '0') ++digits;
        text = text.substr(0, e) + exponent + text.substr(digits);
    }
    const std::size_t point = text.find('.');
    // The separator may be several bytes: "1.5" with "," gives "1,5".
    if (point != kNone) text.replace(point, 1, decimal_separator);
    return text;
}
