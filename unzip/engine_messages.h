// The engine's message texts 1030 to 1037, as the string table holds them.
#pragma once

// The format text of engine message id (1030 to 1037), or none for any other id. The setup's
// string table carries the same texts; hosts without a string table use these.
const char *engineMessageText(int id);
