// Settings in ini text files ("[Section]" lines, then "key=value" lines).
//
// Section and key names match without regard to letter case (ASCII), blanks around names and
// values are ignored, the first of two like-named sections or keys is the one that counts, and
// lines that are no header and hold no "=" are passed over. Every read looks at the file as it is
// on disk and never changes it; a missing or unreadable file reads as empty, and so does one that
// is no regular file or is larger than 1 MiB. Every write goes to disk at once and whole: the new
// content is written to a temporary file in the same folder and renamed over the old one, so a
// crash or a full disk leaves either the old file or the new one (a temporary that a killed
// process left is removed by the next write). A write creates the file, the section or the key
// where missing, replaces the value of an existing key in place and keeps every other line byte
// for byte. Between BeginUpdate and UpdateFile the writes are held instead and reach the disk
// together, as one such replacement.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/exception.h"

// A write that could not reach the disk.
class EIniFileException : public Exception {
public:
    using Exception::Exception;
};

class TIniFile {
public:
    explicit TIniFile(const std::string& FileName);

    const std::string& FileName() const { return file_name_; }

    // The value of the key, or Default when the key is missing.
    std::string ReadString(const std::string& Section, const std::string& Ident,
                           const std::string& Default) const;
    // Decimal, or hexadecimal behind "$" or "0x", with an optional sign; Default when the key is
    // missing or its value is no 32-bit integer.
    int32_t ReadInteger(const std::string& Section, const std::string& Ident,
                        int32_t Default) const;
    // Read as an integer: on when not 0.
    bool ReadBool(const std::string& Section, const std::string& Ident, bool Default) const;
    // Number text under FormatSettings.DecimalSeparator; Default when it does not convert.
    double ReadFloat(const std::string& Section, const std::string& Ident, double Default) const;

    // Each raises EIniFileException when the file cannot be written.
    void WriteString(const std::string& Section, const std::string& Ident,
                     const std::string& Value);
    void WriteInteger(const std::string& Section, const std::string& Ident, int32_t Value);
    void WriteBool(const std::string& Section, const std::string& Ident, bool Value);  // "1"/"0"
    // General number text, at most 15 significant digits, FormatSettings.DecimalSeparator.
    void WriteFloat(const std::string& Section, const std::string& Ident, double Value);

    // From here on the writes are held in memory (and the reads see them) until UpdateFile;
    // writes still held when the object goes are dropped, so the file gets all of them or none.
    void BeginUpdate();
    // Writes what is held, as one replacement of the file (EIniFileException when it cannot),
    // and ends the holding; without held writes there is nothing to do.
    void UpdateFile();

private:
    std::string file_name_;
    bool holding_ = false;  // between BeginUpdate and UpdateFile
    bool held_ = false;     // held_content_ is the file with the writes held so far
    std::string held_content_;
};

// The conversions behind ReadInteger, ReadFloat and WriteFloat.
bool ini_text_to_int(const std::string& text, int32_t& value);
bool ini_text_to_float(const std::string& text, std::string_view decimal_separator, double& value);
std::string ini_float_to_text(double value, std::string_view decimal_separator);
