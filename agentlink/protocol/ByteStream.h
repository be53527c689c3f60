// ByteStream lives in the portable core, where its readers are tested and fuzzed natively.
#pragma once
#include "agentproto/byte_stream.h"
