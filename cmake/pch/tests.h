// What the test code includes on top of the component headers, precompiled once for every test
// target when the build asks for it (SOLVANE_PCH).
#pragma once
#include "program.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
