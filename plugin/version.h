// The module's version, for the title line and the version resource.
#pragma once

#define PELORIN_VERSION_MAJOR 1
#define PELORIN_VERSION_MINOR 0
#define PELORIN_VERSION_PATCH 0
#define PELORIN_VERSION_STRING "1.0.0"
