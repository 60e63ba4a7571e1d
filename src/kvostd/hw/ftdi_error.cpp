/*
 * Turns a D2XX status into its name and a failing one into a log line and an exception, and holds
 * the mutex that driver calls share. The check does not take that mutex, so callers can run it
 * while they hold the lock.
 */
#include "kvostd/hw/ftdi_error.h"

#include <array>
#include <string_view>

#include "kvostd/util/kvo_throw.h"
#include "kvostd/util/log.h"

namespace kelvora::kvostd::hw {

std::string ftdi_error_code_string(std::uint32_t status) {
    // The status is the index, so the order must not change: 4 gives "FT_IO_ERROR", 18 the last
    // entry, and 19 already falls outside.
    static constexpr std::array<std::string_view, 19> texts{
        "FT_OK",
        "FT_INVALID_HANDLE",
        "FT_DEVICE_NOT_FOUND",
        "FT_DEVICE_NOT_OPENED",
        "FT_IO_ERROR",
        "FT_INSUFFICIENT_RESOURCES",
        "FT_INVALID_PARAMETER",
        "FT_INVALID_BAUD_RATE",
        "FT_DEVICE_NOT_OPENED_FOR_ERASE",
        "FT_DEVICE_NOT_OPENED_FOR_WRITE",
        "FT_FAILED_TO_WRITE_DEVICE",
        "FT_EEPROM_READ_FAILED",
        "FT_EEPROM_WRITE_FAILED",
        "FT_EEPROM_ERASE_FAILED",
        "FT_EEPROM_NOT_PRESENT",
        "FT_EEPROM_NOT_PROGRAMMED",
        "FT_INVALID_ARGS",
        "FT_NOT_SUPPORTED",
        "FT_OTHER_ERROR",
    };
    return status < texts.size() ? std::string(texts[status]) : std::string("Unknown Error Code");
}

void ftdi_api_call_wrapper_check_error(const std::string& api_func_name, std::uint32_t err) {
    if (err == 0) return;
    const std::string str_err = ftdi_error_code_string(err);
    util::log(
        util::log_level::error, "FTDI",
        "FTDI command \"" + api_func_name + "\" failed with status code: " + std::to_string(err) + ", msg: " + str_err);
    KVO_THROW(util::kvo_exception<expl_ft_command_failed>(
        expl_ft_command_failed{api_func_name, err, str_err},
        "ftdi_api_call_wrapper_check_error api: " + api_func_name + "; error: " + str_err));
}

std::mutex& ftdi_call_mutex() {
    // Constructed at the first call, which the language makes thread-safe, so it is ready however
    // early a driver call comes.
    static std::mutex mutex;
    return mutex;
}

}  // namespace kelvora::kvostd::hw
