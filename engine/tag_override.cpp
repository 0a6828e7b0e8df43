#include "engine/dsp_vorlend.h"
