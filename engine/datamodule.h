// The data module that holds the database connection shared by all ports.
#pragma once

#include <initializer_list>
#include <string>
#include <variant>

#include "platform/database.h"

class TmyDataModule {
public:
    // Builds the components with their resource settings; opens nothing.
    explicit TmyDataModule(void* Owner = nullptr);

    TFDConnection FDConnection;
    struct TFDPhysMSAccessDriverLink {
        std::string ODBCDriver;
    } FDPhysMSAccessDriverLink;
};

// The instance that the start-up routine connects; nullptr when there is none.
extern TmyDataModule* WorkDataModule;
// The instance that the application creates and never connects.
extern TmyDataModule* myDataModule;

// Writes the rows that wait (for a bounded time, saying on standard error how many stay unwritten)
// and closes WorkDataModule's connection, if there is one: for the ends of the program that do
// not free the module (the process ends at once after it).
void close_work_database();

// Builds a statement from its lines (formatting done by the caller), runs it through the command
// and drops any Exception it raises.
void run_statement(TFDCommand* command, const TStringList& lines);

// Fills the directives of one statement line in order: "%s" takes a text as it is, "%f" a number
// as value_text gives it; "%%" is a percent sign.
using StatementValue = std::variant<std::string, double>;
std::string format_statement_line(const std::string& line,
                                  std::initializer_list<StatementValue> values);

// Fixed-point text with two decimals and FormatSettings.DecimalSeparator, rounded from the exact
// binary value half away from zero (24.625 gives 24.63, -0.125 gives -0.13).
std::string value_text(double value);
