// The PVN test library: what drive tests use on a session thread whose test
// information the pvn plug-in has registered.
#pragma once

#include "OpenPVN/CMTTable.h"
#include "OpenPVN/pvn_buffer_files.h"
#include "OpenPVN/pvn_buffers.h"
#include "OpenPVN/pvn_cmdtab.h"
#include "OpenPVN/pvn_info.h"
#include "OpenPVN/pvn_issue.h"
#include "OpenPVN/pvn_log.h"
#include "OpenPVN/pvn_mt.h"
#include "OpenPVN/pvn_registry.h"
#include "OpenPVN/pvn_target.h"
#include "OpenPVN/pvn_trace.h"
#include "OpenPVN/pvn_xfer.h"
#include "engine/terminate_exception.h"
