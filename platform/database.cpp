#include "platform/database.h"

struct TFDConnection::Impl {};

TFDConnection::TFDConnection() = default;
TFDConnection::~TFDConnection() = default;

void TFDConnection::SetConnected(bool) { throw EDatabaseError("database not available"); }
bool TFDConnection::Connected() const { return false; }

void TFDCommand::SetCommandText(const TStringList& lines) {
    command_text_.clear();
    for (const auto& line : lines) {
        command_text_ += line;
        command_text_ += "\r\n";
    }
}

void TFDCommand::Execute() { throw EDatabaseError("not connected"); }
