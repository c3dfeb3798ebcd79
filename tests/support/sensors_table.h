// The Access statement of the common table "SENSORS", as the engine builds it, for tests of the
// database layer below the engine.
#pragma once

inline constexpr const char* kCreateSensors =
    "CREATE TABLE SENSORS \r\n(                    \r\n[ID] AUTOINCREMENT,  \r\n"
    "[VALUE] REAL,        \r\n[DATETIME] DATETIME, \r\n[SN] CHAR(20),       \r\n"
    "PRIMARY KEY ([ID])   \r\n);                   \r\n";
