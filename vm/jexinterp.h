// The chief header of the core: the exported globals and functions of the
// object memory, the execution engine and the core primitives, gathered from
// their module headers.
#pragma once

#include "vm/vltypes.h"
#include "vm/class_table.h"
#include "vm/free_space.h"
#include "vm/heap_layout.h"
#include "vm/leak_checks.h"
#include "vm/new_space.h"
#include "vm/object_format.h"
#include "vm/scavenger.h"
#include "vm/interpreter.h"
#include "vm/event_check.h"
#include "vm/scheduler.h"
#include "vm/image_loader.h"
#include "vm/primitive_support.h"
#include "vm/instantiation.h"
#include "vm/prim_integer.h"
#include "jit/jexit.h"
