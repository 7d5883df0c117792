#include "common/try.h"
