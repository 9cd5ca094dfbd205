// The client's public C++ interface: include this one header.
#pragma once

#include "KELDOR_Connection.hpp"
#include "KELDOR_ConnectProperties.hpp"
#include "KELDOR_Environment.hpp"
#include "KELDOR_ErrorHndl.hpp"
#include "KELDOR_ProfileCountValues.hpp"
#include "KELDOR_Retcode.hpp"
#include "KELDOR_Runtime.hpp"
#include "KELDOR_Statement.hpp"
#include "KELDOR_StringEncodingType.hpp"
