// GoogleTest and gmock (with the standard headers they include), precompiled once for every test
// target when the build asks for it (SOLVANE_PCH).
#pragma once
#include <gmock/gmock.h>
#include <gtest/gtest.h>
