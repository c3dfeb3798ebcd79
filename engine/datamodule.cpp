#include "engine/datamodule.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include "platform/format_settings.h"

TmyDataModule* WorkDataModule = nullptr;
TmyDataModule* myDataModule = nullptr;

TmyDataModule::TmyDataModule(void*) {
    FDConnection.Params.DriverID = "MSAcc";
    FDConnection.LoginPrompt = false;
    FDPhysMSAccessDriverLink.ODBCDriver = "Microsoft Access Driver (*.mdb)";
}

void close_work_database() {
    if (WorkDataModule != nullptr) WorkDataModule->FDConnection.SetConnected(false);
}

void run_statement(TFDCommand* command, const TStringList& lines) {
    command->SetCommandText(lines);
    try {
        command->Execute();
    } catch (const Exception&) {
    }
}

std::string format_statement_line(const std::string& line,
                                  std::initializer_list<StatementValue> values) {
    std::string out;
    auto next = values.begin();
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] != '%' || i + 1 >= line.size()) {
            out += line[i];
            continue;
        }
        const char directive = line[++i];
        if (directive == '%') {
            out += '%';
            continue;
        }
        const bool text = directive == 's';
        if ((!text && directive != 'f') || next == values.end() ||
            std::holds_alternative<std::string>(*next) != text) {
            throw std::invalid_argument("format_statement_line: bad directive or value for " +
                                        line);
        }
        out += text ? std::get<std::string>(*next) : value_text(std::get<double>(*next));
        ++next;
    }
    return out;
}

std::string value_text(double value) {
    if (!std::isfinite(value)) {
        char text[16];
        std::snprintf(text, sizeof text, "%f", value);
        return text;
    }
    // value * 100 needs the 53 bits of the value and 7 of 100: exact in long double, so roundl
    // rounds the exact value, and "%.0Lf" writes the integer it gives exactly.
    static_assert(std::numeric_limits<long double>::digits >= 60);
    const long double hundredths = std::roundl(std::fabs(static_cast<long double>(value)) * 100.0L);
    char digits[512];
    std::snprintf(digits, sizeof digits, "%03.0Lf", hundredths);
    std::string text = digits;
    text.insert(text.size() - 2, FormatSettings.DecimalSeparator);
    if (value < 0) text.insert(0, 1, '-');
    return text;
}
