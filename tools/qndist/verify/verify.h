// qndist verify: the checks the setup makes on its distribution folder, and the signature and
// catalogue of SETUP.EXE.
#pragma once

#include "qndist_options.h"

// Checks the distribution; returns an exit code.
int verifyDistribution(const QndistOptions &options);
