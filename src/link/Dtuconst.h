#pragma once
// Link error codes, their texts and the exception family of the device link.
//
// A link error code is a 16-bit number, 0 for success. Communication failures
// travel as a code (vCommError / CommError); misuse of the link's classes
// raises one of the exceptions below instead.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

namespace krt {

using TzCommError = int16_t;

inline constexpr TzCommError NoCommError = 0;

// 1..255: the downloader's own error number, copied from a reply.
inline constexpr TzCommError DevErrFunctionNotAvailable = 48;
inline constexpr TzCommError DevErrRepeatCommand = 101;
inline constexpr TzCommError DevErrNoWandOrButton = 200;

// 1000..1055: link and operation errors.
inline constexpr TzCommError SendPacketTimeOut = 1000;
inline constexpr TzCommError RecvPacketTimeOut = 1001;
inline constexpr TzCommError RecvPacketCRCError = 1002;
inline constexpr TzCommError RecvPacketLenError = 1003;
inline constexpr TzCommError CommBufferOverrun = 1004;
inline constexpr TzCommError UARTreceiverOverrun = 1005;
inline constexpr TzCommError UARTreceiverParityError = 1006;
inline constexpr TzCommError UARTreceiverFramingError = 1007;
inline constexpr TzCommError TransmitTimeoutCTSWait = 1008;
inline constexpr TzCommError TransmitTimeoutDSRWait = 1009;
inline constexpr TzCommError TransmitTimeoutRLSDWait = 1010;
inline constexpr TzCommError TransmitQueueFull = 1011;
inline constexpr TzCommError UnknownLineError = 1012;
inline constexpr TzCommError SmartSerialDisconnected = 1013;
inline constexpr TzCommError SmartDeviceResendRequest = 1014;
inline constexpr TzCommError ReturnedDataParmsFormatError = 1015;
inline constexpr TzCommError ReturnedAckParmsFormatError = 1016;
inline constexpr TzCommError AckNakPacketLenError = 1017;
inline constexpr TzCommError ReplyPacketLenError = 1018;
inline constexpr TzCommError ReturnedDataLenInvalid = 1019;
inline constexpr TzCommError ReturnedDataLenNotActualLen = 1020;
inline constexpr TzCommError ReturnedDataLenError1 = 1021;
inline constexpr TzCommError ReturnedDataLenError2 = 1022;
inline constexpr TzCommError ReturnedDataLenNotActualLen2 = 1023;
inline constexpr TzCommError UnknownReturnedDataType = 1024;
inline constexpr TzCommError MultiReturnedDataLenError1 = 1025;
inline constexpr TzCommError MultiReturnedDataLenError2 = 1026;
inline constexpr TzCommError MultiReturnedDataLenError3 = 1027;
inline constexpr TzCommError MultiReturnedDataLenError4 = 1028;
inline constexpr TzCommError MultiReturnedDataLenError5 = 1029;
inline constexpr TzCommError MultiReturnedDataNoData = 1030;
inline constexpr TzCommError MultiReturnedDataNoStatus = 1031;
inline constexpr TzCommError WandDataLenMismatch = 1032;
inline constexpr TzCommError InvalidRomIdLen = 1033;
inline constexpr TzCommError ButtonHasNoRam = 1034;
inline constexpr TzCommError ButtonRamCapacityExceeded = 1035;
inline constexpr TzCommError DevStatusTooShort = 1036;
inline constexpr TzCommError DevStatusLenMismatch = 1037;
inline constexpr TzCommError InvalidCommandButton = 1038;
inline constexpr TzCommError OnlyOnModemDtu = 1039;
inline constexpr TzCommError CeFirstCharRecvPacketTimeOut = 1040;
inline constexpr TzCommError StringListRequired = 1041;
inline constexpr TzCommError ScheduleRecordLenInvalid = 1042;
inline constexpr TzCommError SendBufferEmptyTimeOut = 1043;
inline constexpr TzCommError SendBufferChangeTimeOut = 1044;
inline constexpr TzCommError ComPortClosedUnexpectedly = 1045;
inline constexpr TzCommError MultiReturnedDataLenError0 = 1046;
inline constexpr TzCommError WandOrButtonWaitTimeOut = 1047;
inline constexpr TzCommError OnlyOnModemPrinterDtu = 1048;
inline constexpr TzCommError ZeroPcStringLen = 1049;
inline constexpr TzCommError PcMessageTooLong = 1050;
inline constexpr TzCommError PcTextTooLong = 1051;
inline constexpr TzCommError OnlyOnModemOrKrtDtu = 1052;
inline constexpr TzCommError DevUnexpectedDataLen = 1053;
inline constexpr TzCommError DevInvalidValueParm = 1054;
inline constexpr TzCommError DevUnsupportedByFirmware = 1055;

inline constexpr TzCommError UserAbortError = 2000;

// An operating-system error n travels as OsErrorBase + n (n is the errno).
// OsErrorBase itself means "no error".
inline constexpr TzCommError OsErrorBase = 4000;

// The code for errno n, as the byte ports report it.
TzCommError OsErrorCode(int errnoValue);

// The message for a link error code. The code is read as a 16-bit unsigned
// number; every code gives a text, nothing is ever raised.
void CommErrorText(uint16_t Code, std::string& Text);
std::string CommErrorText(uint16_t Code);

// The exception family of the device link. Each class but the port open
// error adds nothing but its type: the message is the whole payload. The raiser passes the already
// translated text; the three classes with a prefix add it themselves.

class EzDTUBaseException : public std::runtime_error {
public:
    explicit EzDTUBaseException(const std::string& Msg) : std::runtime_error(Msg) {}
};

class EzPacketError : public EzDTUBaseException {
    using EzDTUBaseException::EzDTUBaseException;
};

class EzDTUTraceError : public EzDTUBaseException {
    using EzDTUBaseException::EzDTUBaseException;
};

class EzDTUIODeviceError : public EzDTUBaseException {
    using EzDTUBaseException::EzDTUBaseException;
};

class EzSSProtocolError : public EzDTUBaseException {
    using EzDTUBaseException::EzDTUBaseException;
};

class EzWandDataError : public EzDTUBaseException {
    using EzDTUBaseException::EzDTUBaseException;
};

// Message: "(DTUMisc) Error  :" + CR + Msg (prefix translated when raised).
class EzDTUUtility : public EzDTUBaseException {
public:
    explicit EzDTUUtility(const std::string& Msg);
};

// Message: "(EzDTUIOUsbTmsComError) Error  :" + CR + Msg (prefix translated when raised).
class EzDTUIOUsbTmsComError : public EzDTUBaseException {
public:
    explicit EzDTUIOUsbTmsComError(const std::string& Msg);
};

// A downloader port that could not be opened. Beyond the message it keeps
// what the operator needs to put it right: the COM number, the device path
// and the system's errno.
class EzDTUPortOpenError : public EzDTUIOUsbTmsComError {
public:
    EzDTUPortOpenError(const std::string& Msg, uint16_t ComNumber, std::string DevicePath, int Errno)
        : EzDTUIOUsbTmsComError(Msg), FComNumber(ComNumber), FDevicePath(std::move(DevicePath)), FErrno(Errno)
    {}
    uint16_t ComNumber() const { return FComNumber; }
    const std::string& DevicePath() const { return FDevicePath; }
    int Errno() const { return FErrno; }

private:
    uint16_t FComNumber;
    std::string FDevicePath;
    int FErrno;
};

// Message: "(DtuTapiDevice) Error  :" + CR + Msg (prefix translated once, on first use).
class EzDtuTapiDeviceError : public EzDTUBaseException {
public:
    explicit EzDtuTapiDeviceError(const std::string& Msg);
};

// Raised by TzByteList; deliberately outside the device-link family.
class EzByteListError : public std::runtime_error {
public:
    explicit EzByteListError(const std::string& Msg) : std::runtime_error(Msg) {}
};

} // namespace krt
