// The data module that holds the database connection shared by all ports.
#pragma once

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

// Builds a statement from its lines (formatting done by the caller), runs it through the command
// and drops any Exception it raises.
void run_statement(TFDCommand* command, const TStringList& lines);
