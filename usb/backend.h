// What a backend of the adapter layer provides: open an adapter, then the
// calls on one open adapter. The layer (d2xx.cc) owns handles and checks
// them, so a backend only ever sees devices it opened itself, each closed
// exactly once.
//
// Backends: the real one on libftdi1 or, on Windows, ftd2xx.dll
// (ftdi_backend.h), the virtual board (sim/), and the scripted one of the
// tests.
#ifndef PELORIN_USB_BACKEND_H_
#define PELORIN_USB_BACKEND_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "usb/adapter_list.h"
#include "usb/d2xx.h"

namespace pelorin::usb {

// The reads of a synchronous burst's captures. The chip sends them in
// packets of 64 bytes, 2 of them its modem status (62 captures), a full one
// as soon as it is full and a short one only when its latency timer runs out
// (FTDI AN232B-04, "Data Throughput, Latency and Handshaking"); a USB read
// transfer ends when it is full or with a short packet. So the real backend
// reads a burst in transfers of ReadTransferPackets(packets) each: one for a
// burst of up to kMostReadTransferPackets (libftdi makes no read transfer
// larger on Linux), else the largest size of at least kLeastReadTransferPackets
// that divides the burst's packets, else the most. A burst of whole packets
// read in whole transfers waits for no timer; the virtual board models the
// same.
inline constexpr int kMostReadTransferPackets = 256;
inline constexpr int kLeastReadTransferPackets = 64;
constexpr int ReadTransferPackets(int packets) {
  if (packets <= kMostReadTransferPackets) return packets < 1 ? 1 : packets;
  for (int size = kMostReadTransferPackets; size >= kLeastReadTransferPackets; --size) {
    if (packets % size == 0) return size;
  }
  return kMostReadTransferPackets;
}

class AdapterDevice {
 public:
  virtual ~AdapterDevice() = default;
  virtual FT_STATUS SetBitMode(std::uint8_t mask, std::uint8_t mode) = 0;
  virtual FT_STATUS SetBaudRate(std::uint32_t rate) = 0;
  virtual FT_STATUS Write(const std::uint8_t* data, std::uint32_t n, std::uint32_t* written) = 0;
  virtual FT_STATUS Read(std::uint8_t* data, std::uint32_t n, std::uint32_t* read) = 0;
  // `timer_ms` is within 1..255 (the layer checks). A backend whose reads do
  // not wait for a timer (a model without USB packets) keeps the default.
  virtual FT_STATUS SetLatencyTimer(std::uint8_t /*timer_ms*/) { return FT_OK; }
  // Called once; the layer destroys the device right afterwards.
  virtual FT_STATUS Close() = 0;
};

class AdapterBackend {
 public:
  virtual ~AdapterBackend() = default;
  // Opens adapter `index`; on FT_OK `*device` holds it.
  virtual FT_STATUS Open(int index, std::unique_ptr<AdapterDevice>* device) = 0;
  // The adapters this backend can reach, in the order of their indexes;
  // opens none for more than reading its strings. A backend without a bus
  // (the virtual board, the tests' script) lists none.
  virtual std::vector<AdapterInfo> ListAdapters() { return {}; }
  // The same adapters as an open chooses among them: their places and serial
  // numbers, as far as the backend knows them without asking the adapters
  // (an FT232R's strings are control transfers of their own), the rest
  // perhaps left out. A backend that lists cheaply gives its list.
  virtual std::vector<AdapterInfo> ChoosableAdapters() { return ListAdapters(); }
  // Fills in the serial lines of listed adapters that the list could not
  // name without opening them (the COM ports FTDI's driver gives an open
  // adapter); an adapter that cannot be opened keeps none. Only for a list
  // a user reads: it opens each adapter once.
  virtual void AddSerialLines(std::vector<AdapterInfo>& adapters) { (void)adapters; }
};

// The adapters the installed backend lists.
std::vector<AdapterInfo> ListAdapters();
// The installed backend's ChoosableAdapters.
std::vector<AdapterInfo> ChoosableAdapters();
// The installed backend's AddSerialLines.
void AddSerialLines(std::vector<AdapterInfo>& adapters);

// Puts `backend` behind the layer (the programs install the one PELORIN_BOARD
// chooses; until a backend is installed every open finds no device). Handles
// of the previous backend become invalid (their devices are closed).
void InstallAdapterBackend(std::unique_ptr<AdapterBackend> backend);

// Closes every open device and forgets the installed backend, as at start:
// until one is installed again, every open finds no device. Handle tokens
// count from 1 again.
void ResetAdapterLayer();

// A backend in which every open finds no device.
std::unique_ptr<AdapterBackend> MakeAbsentAdapterBackend();

}  // namespace pelorin::usb

#endif  // PELORIN_USB_BACKEND_H_
