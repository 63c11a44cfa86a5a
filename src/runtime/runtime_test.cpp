#include "runtime/runtime.h"
#include <gtest/gtest.h>
