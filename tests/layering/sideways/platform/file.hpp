#pragma once
#include "imaging/picture.hpp"
