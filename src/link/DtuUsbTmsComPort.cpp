#include "link/DtuUsbTmsComPort.h"

#include <cerrno>
#include <cstring>

#include "link/Dtuconst.h"
#include "link/SerialBuffers.h"
#include "platform/AppPaths.h"
#include "platform/ComPorts.h"
#include "support/Language.h"

namespace krt {

namespace {

constexpr char CR = '\r';

// Comm error mask bits beyond the receive conditions of SerialLineEvent.
constexpr uint32_t CeTxFull = 0x0100;
constexpr uint32_t CeIoError = 0x0400;
constexpr uint32_t CeMode = 0x8000;

// The errno values that mean the device behind the COM number has gone away
// (an unplugged adapter, a virtual port whose far end is not there).
bool IsDeviceGone(int err) { return err == ENODEV || err == ENXIO; }

std::string DeviceGoneAdvice(int comNumber) {
  return Translate("While opening Com Port : ") + std::to_string(comNumber) +
         Translate("  Windows Error No : 1450") + CR + CR +
         Translate("Most likely problem: Trying to open a virtual com port") + CR +
         Translate("which cannot be connected to over the internet") + CR + CR + Translate("Please :") + CR +
         Translate(" - run your Virtual Com port diagnostic software to make") + CR +
         Translate("   sure the Com port is reachable") + CR +
         Translate(" - check your Com port mapping in Device Manager ") + CR +
         Translate("   to make sure it is correct.");
}

}  // namespace

TzDtuUsbTmsComPort::TzDtuUsbTmsComPort() : TzDtuPort(dtptUsbCom) {}

TzDtuUsbTmsComPort::~TzDtuUsbTmsComPort() { FCommPort.Close(); }

void TzDtuUsbTmsComPort::SetComNumber(uint16_t Value) {
  const int32_t number = Value > 100 ? Value - 100 : Value;
  if (number == FCommNo) return;
  FCommNo = number;
}

void TzDtuUsbTmsComPort::SetOpen(bool Value) {
  if (Value == Open()) return;
  if (Value) {
    OpenComponent();
  } else {
    FCommPort.Close();
    FLineError = 4000;
  }
}

void TzDtuUsbTmsComPort::OpenComponent() {
  FDeviceName = ComPortDevicePath(ApplicationDirectory(), FCommNo);
  const int err = FCommPort.Open(FDeviceName, FSettings);
  FLineError = 4000 + err;
  if (err != 0) RaiseOpenError(err);
}

void TzDtuUsbTmsComPort::RaiseOpenError(int err) {
  if (IsDeviceGone(err)) UsbComError(DeviceGoneAdvice(FCommNo));
  const std::string component = "COM" + std::to_string(FCommNo) + " (" + FDeviceName + "): " + std::strerror(err);
  UsbComError(Translate("Error: ") + Translate("While opening Com Port -Error : ") + component);
}

void TzDtuUsbTmsComPort::UsbComError(const std::string& Msg) { throw EzDTUIOUsbTmsComError(Msg); }

void TzDtuUsbTmsComPort::SetCommonOpenParms() {
  FSettings.baudRate = 19200;
  FSettings.dtrOn = true;
  // RTS handshake and output flow control on CTS. Linux has no DSR flow
  // control and no DSR sensitivity; those two settings have no stand-in.
  FSettings.rtsCtsFlowControl = true;
  FSettings.readBufferSize = BufferSize;
  FSettings.writeBufferSize = BufferSize;
  if (Open()) {
    FCommPort.Configure(FSettings);
    StoreLastError();
  } else {
    FLineError = 4000;
  }
}

bool TzDtuUsbTmsComPort::CharReady() {
  if (!Open()) return false;
  const bool ready = FCommPort.InputAvailable() > 0;
  if (const uint32_t events = FCommPort.TakeLineEvents()) CommErrorEvent(events);
  return ready;
}

uint8_t TzDtuUsbTmsComPort::GetChar() {
  if (!Open()) return 0;
  uint8_t byte = 0;
  if (!FCommPort.ReadByte(byte)) {
    StoreLastError();
    return 0;
  }
  return byte;
}

void TzDtuUsbTmsComPort::PutChar(uint8_t AChar) {
  if (!Open()) return;
  if (OutBuffFree() < 1) {
    FLineError = dlcTransmitQueueFull;  // the byte is dropped
    return;
  }
  FCommPort.WriteByte(AChar);
  StoreLastError();
}

uint16_t TzDtuUsbTmsComPort::OutBuffFree() { return Open() ? OutputRoomAfterPush(FCommPort) : BufferSize; }

uint16_t TzDtuUsbTmsComPort::OutBuffUsed() { return Open() ? OutputWaiting(FCommPort) : 0; }

void TzDtuUsbTmsComPort::FlushInBuffer() {
  if (Open()) FCommPort.PurgeInput();
}

void TzDtuUsbTmsComPort::FlushOutBuffer() {
  if (Open()) FCommPort.PurgeOutput();
}

void TzDtuUsbTmsComPort::CommErrorEvent(uint32_t Errors) {
  // Only a single condition has a code; several at once read as none.
  switch (Errors) {
    case sleInputOverflow: FLineError = dlcReceiverOverrun; break;
    case sleOverrun: FLineError = dlcBufferOverrun; break;
    case sleParity: FLineError = dlcParityError; break;
    case sleFraming: FLineError = dlcFramingError; break;
    case sleBreak: FLineError = dlcBreak; break;
    case CeTxFull: FLineError = dlcTransmitQueueFull; break;
    case CeIoError: FLineError = 1117; break;
    case CeMode: FLineError = dlcDsrWaitTimeOut; break;
    default: FLineError = 0; break;
  }
}

}  // namespace krt
