// qndist pack: a distribution folder from a product folder and a setup program.
#pragma once

#include "qndist_options.h"

// Builds the distribution; returns an exit code.
int packDistribution(const QndistOptions &options);
