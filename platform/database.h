// The database connection and command objects, over SQLite.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/exception.h"

using TStringList = std::vector<std::string>;

class EDatabaseError : public Exception {
public:
    using Exception::Exception;
};

class TFDConnection {
public:
    TFDConnection();
    ~TFDConnection();
    TFDConnection(const TFDConnection&) = delete;
    TFDConnection& operator=(const TFDConnection&) = delete;

    struct TParams {
        std::string DriverID;
        std::string Database;
    } Params;
    bool LoginPrompt = true;

    // Opens the existing file read-write (never creates it); throws EDatabaseError on failure.
    void SetConnected(bool connected);
    bool Connected() const;

    struct Impl;
    Impl* impl() const { return impl_.get(); }

private:
    std::unique_ptr<Impl> impl_;
};

class TFDCommand {
public:
    TFDCommand() = default;
    TFDCommand(const TFDCommand&) = delete;
    TFDCommand& operator=(const TFDCommand&) = delete;

    TFDConnection* Connection = nullptr;

    // The text run is the lines, each followed by CR LF.
    void SetCommandText(const TStringList& lines);
    const std::string& CommandText() const { return command_text_; }

    // Runs the command once; any failure throws an Exception.
    void Execute();

private:
    std::string command_text_;
};
