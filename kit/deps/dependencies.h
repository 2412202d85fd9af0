#pragma once

// The dependency container in one include: keys and values, lookups and scopes, test values
// that report unimplemented calls, and runtime issue reporting.
#include "kit/deps/dependency_scope.h"
#include "kit/deps/dependency_values.h"
#include "kit/deps/issue_reporting.h"
#include "kit/deps/unimplemented.h"
