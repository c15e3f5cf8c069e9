#include <gtest/gtest.h>

#include "tests/effects-colour/Colour.h"
