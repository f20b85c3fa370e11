// All firmware definitions the module uses, in one include.
#pragma once

#include "base_types.h"
#include "device_path.h"
#include "smbios.h"
#include "status.h"
#include "system_table.h"
#include "protocols/device_path_to_text.h"
#include "protocols/file.h"
#include "protocols/loaded_image.h"
#include "protocols/simple_file_system.h"
#include "protocols/simple_text_input.h"
#include "protocols/simple_text_input_ex.h"
#include "protocols/simple_text_output.h"
#include "protocols/unicode_collation.h"
#include "protocols/usb2_host_controller.h"
#include "protocols/usb_io.h"
