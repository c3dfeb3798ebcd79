#include "platform/database.h"

#include <unistd.h>

#include <chrono>
#include <mutex>

#include "platform/access_sql.h"
#include "platform/database_queue.h"
#include "platform/format_settings.h"
#include "platform/sqlite_store.h"

namespace {

// How long closing the connection goes on trying to write the rows that still wait.
constexpr std::chrono::milliseconds kCloseFlushBound = std::chrono::seconds(2);

}  // namespace

// The connection's parts, all under its mutex: the file and the statements that wait for it.
struct TFDConnection::Impl {
    std::mutex mutex;
    SqliteStore store;
    DatabaseQueue queue{store, mutex};

    // A statement given to the connection: run now, or queued behind those that wait.
    void execute(AccessStatement st) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!store.is_open()) throw EDatabaseError("the connection is not open");
        if (queue.waiting()) {
            queue.add(std::move(st), FormatSettings);
            return;
        }
        try {
            store.run(st, st.values, FormatSettings);
        } catch (const EDatabaseWait& e) {
            queue.add(std::move(st), FormatSettings, &e);
            return;
        } catch (const EDatabaseError& e) {
            queue.failed(e);
            throw;
        }
        queue.written();
    }
};

TFDConnection::TFDConnection() : impl_(std::make_unique<Impl>()) {}

TFDConnection::~TFDConnection() { impl_->queue.close_store(kCloseFlushBound); }

void TFDConnection::SetConnected(bool connected) {
    if (!connected) {
        impl_->queue.close_store(kCloseFlushBound);
        return;
    }
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (!impl_->store.is_open() && !impl_->store.open(Params.Database)) {
        // Another program holds the lock over the start: the connection is handed over and its
        // statements wait for the lock.
        impl_->queue.start_writer();
    }
}

bool TFDConnection::Connected() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->store.is_open();
}

// ---- The command ------------------------------------------------------------------------------

void TFDCommand::SetCommandText(const TStringList& lines) {
    command_text_.clear();
    for (const auto& line : lines) {
        command_text_ += line;
        command_text_ += "\r\n";
    }
}

void TFDCommand::Execute() {
    if (BeforeExecute) BeforeExecute(*this);
    if (Connection == nullptr) throw EDatabaseError("the command has no connection");
    Connection->impl_->execute(read_access_statement(command_text_));
}

void say_unwritten_database_rows() {
    std::size_t rows = DatabaseQueue::unwritten_rows();
    if (rows == 0) return;
    char digits[24];
    char* first = digits + sizeof digits;
    do {
        *--first = static_cast<char>('0' + rows % 10);
        rows /= 10;
    } while (rows > 0);
    static const char kHead[] = "database: ";
    static const char kTail[] = " rows not written (the program ended at once)\n";
    char line[sizeof kHead + sizeof digits + sizeof kTail];
    std::size_t n = 0;
    for (const char* c = kHead; *c != '\0'; ++c) line[n++] = *c;
    for (const char* c = first; c != digits + sizeof digits; ++c) line[n++] = *c;
    for (const char* c = kTail; *c != '\0'; ++c) line[n++] = *c;
    const ssize_t written = ::write(STDERR_FILENO, line, n);
    (void)written;
}
