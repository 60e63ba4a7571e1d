#pragma once

// How FTDI driver failures reach the caller: every status other than 0 of a
// driver call is logged under "FTDI" and thrown as a kvo_exception whose
// payload names the call, the status and the status's text.

#include <cstdint>
#include <mutex>
#include <string>

namespace kelvora::kvostd::hw {

// A driver call answered a status other than 0.
struct expl_ft_command_failed {
    std::string api_func_name;
    std::uint32_t err = 0;
    std::string str_err;
};

// FT_Write failed, or could not deliver every byte.
struct expl_ft_io_error {
    std::string api_func_name;
    std::uint32_t err = 0;
    std::string str_err;
};

// `open` of a device that does not own its driver handle.
struct ft_non_owning_handler_pl {};

// "FT_OK" .. "FT_OTHER_ERROR" for 0 .. 18, otherwise "Unknown Error Code".
std::string ftdi_error_code_string(std::uint32_t status);

// Nothing for 0. Otherwise logs `FTDI command "<name>" failed with status
// code: <err>, msg: <text>` at error level under "FTDI" and throws
// kvo_exception<expl_ft_command_failed>.
void ftdi_api_call_wrapper_check_error(const std::string& api_func_name, std::uint32_t err);

// Serialises every driver call of every FTDI device in the process.
std::mutex& ftdi_call_mutex();

}  // namespace kelvora::kvostd::hw
