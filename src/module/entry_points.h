// The module's 22 entry points as C++ functions, gathered from the headers of
// their subsystems for the table that registers them. Only module/ includes
// this header; each subsystem includes the headers of the ones it calls.
#pragma once

#include "adjust/adjust.h"
#include "corporate/corporate.h"
#include "engine/engine.h"
#include "module/driver.h"
#include "orders/orders.h"
#include "records/records.h"
#include "state/persistence.h"
