#include "engine/datamodule.h"

TmyDataModule* WorkDataModule = nullptr;
TmyDataModule* myDataModule = nullptr;

TmyDataModule::TmyDataModule(void*) {
    FDConnection.Params.DriverID = "MSAcc";
    FDConnection.LoginPrompt = false;
    FDPhysMSAccessDriverLink.ODBCDriver = "Microsoft Access Driver (*.mdb)";
}

void run_statement(TFDCommand* command, const TStringList& lines) {
    command->SetCommandText(lines);
    try {
        command->Execute();
    } catch (const Exception&) {
    }
}
