#pragma once
// The PVCAM-style camera library in place of the camera maker's: library
// set-up, cameras by name, parameters by identifier, sensor queries, the
// speed table, sequences and continuous acquisition, and error texts.
//
// The cameras are served by a peer on the SOCK_SEQPACKET Unix socket
// "$MC770_CAMERA_DIR/pvcam" (no variable or no socket: no cameras).
// Requests and replies are text packets; a reply begins with its status
// (0 success, else the error code, followed by the error text). Frames are
// written by the peer into a memory file made here and passed with the
// start request; they never cross the socket. Every call returns 1 for
// success and 0 for failure; pl_error_code gives the reason.

#include <cstddef>
#include <cstdint>

extern "C" {

using rs_bool = std::uint16_t;

enum : std::uint32_t {
    PARAM_CAM_FW_VERSION = 0x06020214,
    PARAM_CHIP_NAME = 0x0D020081,
    PARAM_SHTR_CLOSE_DELAY = 0x06020207,
    PARAM_PMODE = 0x0902020C,
    PARAM_EXP_TIME = 0x06030001,
    PARAM_READOUT_PORT = 0x090200F7,
    PARAM_GAIN_MULT_FACTOR = 0x06020219,
    PARAM_GAIN_MULT_ENABLE = 0x0B02021D,
    PARAM_CIRC_BUFFER = 0x0B03012B,
};

// Attributes of pl_get_param.
enum : int {
    ATTR_CURRENT = 0,
    ATTR_COUNT = 1,
    ATTR_TYPE = 2,
    ATTR_MAX = 4,
    ATTR_ACCESS = 7,
    ATTR_AVAIL = 8,
};

// Status codes of pl_exp_check_status.
enum : int {
    READOUT_NOT_ACTIVE = 0,
    EXPOSURE_IN_PROGRESS = 1,
    READOUT_IN_PROGRESS = 2,
    READOUT_COMPLETE = 3,
    READOUT_FAILED = 4,
};

constexpr int ERROR_MSG_LEN = 255;
constexpr int CAM_NAME_LEN = 32;

// Region of a sequence: 0-based sensor columns s1..s2 and rows p1..p2.
struct rgn_type {
    std::uint16_t s1, s2, sbin, p1, p2, pbin;
};

// ---- library ----
rs_bool pl_pvcam_init();
rs_bool pl_pvcam_uninit();
rs_bool pl_pvcam_get_ver(std::uint16_t* version);
rs_bool pl_ddi_get_ver(std::uint16_t* version);
rs_bool pl_exp_init_seq();
rs_bool pl_exp_uninit_seq();
std::int16_t pl_error_code();
rs_bool pl_error_message(std::int16_t code, char* text);  // ERROR_MSG_LEN + 1 bytes

// ---- cameras ----
rs_bool pl_cam_get_total(std::int16_t* total);
rs_bool pl_cam_get_name(std::int16_t n, char* name);  // CAM_NAME_LEN bytes
rs_bool pl_cam_open(const char* name, std::int16_t* handle, std::int16_t mode);
rs_bool pl_cam_close(std::int16_t handle);
rs_bool pl_dd_get_ver(std::int16_t handle, std::uint16_t* version);
rs_bool pl_cam_check(std::int16_t handle);
rs_bool pl_cam_get_diags(std::int16_t handle);

// ---- parameters ----
// `value` is written in the parameter's own size (16 or 32 bits, a text of
// up to 64 bytes for the chip name); attributes ATTR_AVAIL and
// ATTR_ACCESS write a 16-bit value, ATTR_COUNT and ATTR_TYPE 32 bits.
rs_bool pl_get_param(std::int16_t handle, std::uint32_t id, int attribute, void* value);
rs_bool pl_set_param(std::int16_t handle, std::uint32_t id, void* value);
rs_bool pl_get_enum_param(std::int16_t handle, std::uint32_t id, std::uint32_t index,
                          std::int32_t* value, char* text, std::uint32_t length);

// ---- sensor ----
rs_bool pl_ccd_get_ser_size(std::int16_t handle, std::uint16_t* columns);
rs_bool pl_ccd_get_par_size(std::int16_t handle, std::uint16_t* rows);
rs_bool pl_ccd_get_pix_ser_dist(std::int16_t handle, std::uint16_t* nm);
rs_bool pl_ccd_get_pix_par_dist(std::int16_t handle, std::uint16_t* nm);
rs_bool pl_ccd_get_pix_ser_size(std::int16_t handle, std::uint16_t* nm);
rs_bool pl_ccd_get_pix_par_size(std::int16_t handle, std::uint16_t* nm);
rs_bool pl_ccd_get_fwell_capacity(std::int16_t handle, std::uint32_t* electrons);
rs_bool pl_ccd_get_tmp(std::int16_t handle, std::int16_t* hundredths);
rs_bool pl_ccd_get_tmp_range(std::int16_t handle, std::int16_t* hot, std::int16_t* cold);
rs_bool pl_ccd_get_tmp_setpoint(std::int16_t handle, std::int16_t* hundredths);
rs_bool pl_ccd_set_tmp_setpoint(std::int16_t handle, std::int16_t hundredths);
rs_bool pl_ccd_get_clear_mode(std::int16_t handle, std::int16_t* mode);
rs_bool pl_ccd_set_clear_mode(std::int16_t handle, std::int16_t mode);
rs_bool pl_ccd_get_clear_cycles(std::int16_t handle, std::uint16_t* cycles);
rs_bool pl_ccd_set_clear_cycles(std::int16_t handle, std::uint16_t cycles);
rs_bool pl_ccd_set_pmode(std::int16_t handle, std::int16_t mode);
rs_bool pl_shtr_set_open_mode(std::int16_t handle, std::int16_t mode);
rs_bool pl_shtr_get_open_dly(std::int16_t handle, std::uint16_t* ms);
rs_bool pl_shtr_set_open_dly(std::int16_t handle, std::uint16_t ms);
rs_bool pl_dd_get_retries(std::int16_t handle, std::uint16_t* retries);
rs_bool pl_dd_set_retries(std::int16_t handle, std::uint16_t retries);
rs_bool pl_dd_get_timeout(std::int16_t handle, std::uint16_t* ms);
rs_bool pl_dd_set_timeout(std::int16_t handle, std::uint16_t ms);

// ---- speed table ----
rs_bool pl_spdtab_get_entries(std::int16_t handle, std::int16_t* entries);
rs_bool pl_spdtab_set_num(std::int16_t handle, std::int16_t entry);
rs_bool pl_spdtab_get_time(std::int16_t handle, std::uint16_t* ns);
rs_bool pl_spdtab_get_max_gain(std::int16_t handle, std::int16_t* gain);
rs_bool pl_spdtab_get_bits(std::int16_t handle, std::int16_t* bits);
rs_bool pl_spdtab_set_gain(std::int16_t handle, std::int16_t gain);

// ---- acquisition ----
rs_bool pl_exp_setup_seq(std::int16_t handle, std::uint16_t exposures, std::uint16_t regions,
                         const rgn_type* region, std::int16_t mode, std::uint32_t ms,
                         std::uint32_t* bytes);
// Frames arrive in `buffer` (of the set-up's byte count) as the status
// query reports their bytes; all of them by READOUT_COMPLETE or
// pl_exp_finish_seq.
rs_bool pl_exp_start_seq(std::int16_t handle, void* buffer);
rs_bool pl_exp_check_status(std::int16_t handle, std::int16_t* status, std::uint32_t* bytes);
rs_bool pl_exp_finish_seq(std::int16_t handle, void* buffer, std::int16_t option);
rs_bool pl_exp_abort(std::int16_t handle, std::int16_t option);
rs_bool pl_exp_setup_cont(std::int16_t handle, std::uint16_t regions, const rgn_type* region,
                          std::int16_t mode, std::uint32_t ms, std::uint32_t* frame_bytes,
                          std::int16_t buffer_mode);
rs_bool pl_exp_start_cont(std::int16_t handle, void* buffer, std::uint32_t size);
// The newest frame that has arrived (in the library's ring).
rs_bool pl_exp_get_latest_frame(std::int16_t handle, void** frame);
rs_bool pl_exp_stop_cont(std::int16_t handle, std::int16_t option);

}  // extern "C"
