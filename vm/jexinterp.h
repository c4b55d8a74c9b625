// The chief header of the core: the exported globals and functions of the
// object memory, the execution engine and the core primitives, gathered from
// their module headers.
#pragma once

#include "vm/vltypes.h"
#include "vm/memory/class_table.h"
#include "vm/memory/free_space.h"
#include "vm/memory/heap_layout.h"
#include "vm/debug/leak_checks.h"
#include "vm/memory/new_space.h"
#include "vm/memory/object_format.h"
#include "vm/gc/scavenger.h"
#include "vm/exec/interpreter.h"
#include "vm/exec/event_check.h"
#include "vm/process/scheduler.h"
#include "vm/image/image_loader.h"
#include "vm/prims/primitive_support.h"
#include "vm/memory/instantiation.h"
#include "vm/prims/prim_integer.h"
#include "jit/jexit.h"
