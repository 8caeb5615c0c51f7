/*
 * Decodes the host's command frames and builds the frames the downloader sends back. DecodeCommand
 * reads the nine-byte header and asks DatasetsOf which datasets the device command must carry. It
 * then takes each dataset with TakeDataset, which checks the dataset's length and CRC, and refuses
 * the frame with a reason text unless every byte has been used. SmartSerialFrame, AckFrame and
 * NakFrame build outgoing frames through TzSSPSendPacket, and LengthPrefixed writes a dataset
 * length in the same one-or-two-byte form that TakeDataset reads.
 */
#include "SimFrames.h"

#include "link/Dtupackt.h"
#include "link/Zcrcrtns.h"

namespace krt::sim {

namespace {

// Whether a frame carries the wand-command dataset and the data dataset; their sum is the count
// that header byte 8 must state.
struct DatasetRow {
    bool wandDataset;
    bool dataDataset;
};

// Which datasets the host puts into a frame of each device command.
std::optional<DatasetRow> DatasetsOf(uint8_t deviceCommand)
{
    // Device command 4, for example, needs both datasets, so its header must say 2; a number not
    // listed gives no row, and the frame is refused as unknown.
    switch (deviceCommand) {
    case 1:
    case 7:
    case 9:
    case 11:
    case 12:
    case 13:
        return DatasetRow{false, false};
    case 2:
    case 3:
    case 5:
        return DatasetRow{true, false};
    case 4:
    case 6:
        return DatasetRow{true, true};
    case 8:
    case 10:
        return DatasetRow{false, true};
    default:
        return std::nullopt;
    }
}

// One universal data packet at `pos`: a length of one byte (or 255 and a
// second byte), the bytes, and a CRC over all of it.
std::variant<Bytes, std::string> TakeDataset(std::span<const uint8_t> data, size_t& pos)
{
    if (pos >= data.size())
        return std::string("dataset missing");
    // Short form: one length byte. A first byte of 255 switches to the long form, where the length
    // is 255 plus the next byte, so 255, 10 means 265 content bytes.
    size_t header = 1;
    size_t n = data[pos];
    if (n == 255) {
        if (pos + 1 >= data.size())
            return std::string("dataset length cut short");
        n = 255 + data[pos + 1];
        header = 2;
    }
    // Header, content and two CRC bytes; a 9-byte wand-command dataset takes 1 + 9 + 2 = 12 bytes.
    const size_t total = header + n + 2;
    if (pos + total > data.size())
        return std::string("dataset longer than the frame");
    auto whole = data.subspan(pos, total);
    // A CRC run over the content and its own CRC bytes ends on a fixed residue when the packet is
    // intact, so the CRC need not be split off first.
    if (UpdateCrc16(whole, 0) != Crc16GoodFrameResidue)
        return std::string("dataset CRC wrong");
    Bytes bytes(whole.begin() + static_cast<long>(header), whole.end() - 2);
    // pos moves only on success, so the next dataset is read right after this one's CRC.
    pos += total;
    return bytes;
}

} // namespace

std::variant<DecodedCommand, std::string> DecodeCommand(std::span<const uint8_t> data)
{
    if (data.size() < 9)
        return std::string("command header shorter than 9 bytes");
    DecodedCommand c;
    c.deviceCommand = data[0];
    c.sequence = data[1];
    c.wandCommand = data[2];
    c.multiSelector = data[4];
    c.datasetCount = data[8];
    auto row = DatasetsOf(c.deviceCommand);
    if (!row)
        return "unknown device command " + std::to_string(c.deviceCommand);
    // The bools add as 0 or 1.
    if (c.datasetCount != row->wandDataset + row->dataDataset)
        return "dataset count " + std::to_string(c.datasetCount) + " does not fit device command " +
               std::to_string(c.deviceCommand);
    size_t pos = 9;
    if (row->wandDataset) {
        auto ds = TakeDataset(data, pos);
        if (auto* why = std::get_if<std::string>(&ds))
            return "wand-command dataset: " + *why;
        const Bytes& w = std::get<Bytes>(ds);
        // Only this fixed nine-byte form is accepted: five marker bytes, the wand command, then
        // three parameters.
        if (w.size() != 9 || w[0] != 'Q' || w[1] != 'W' || w[2] != 'B' || w[3] != 0xB3 || w[4] != '7')
            return std::string("wand-command dataset is not QWB B3 7 + command + 3 bytes");
        if (w[5] != c.wandCommand)
            return std::string("wand command in the dataset differs from the header");
        c.hasWandDataset = true;
        c.params = {w[6], w[7], w[8]};
    }
    if (row->dataDataset) {
        auto ds = TakeDataset(data, pos);
        if (auto* why = std::get_if<std::string>(&ds))
            return "data dataset: " + *why;
        c.hasData = true;
        c.data = std::get<Bytes>(ds);
    }
    // Bytes left over mean the frame holds more than its device command allows.
    if (pos != data.size())
        return std::string("bytes left over after the datasets");
    return c;
}

Bytes SmartSerialFrame(std::span<const uint8_t> data, int uncountedTail)
{
    TzSSPSendPacket packet;
    for (uint8_t b : data)
        packet.AddByteToSendData(b);
    packet.FormatToSend();
    // The first two packet bytes are the little-endian length header; it is overwritten and the
    // CRC is computed again. For example, 20 data bytes with an uncounted tail of 2 get a header
    // of 18.
    if (uncountedTail > 0) {
        const auto counted = static_cast<uint16_t>(data.size() - static_cast<size_t>(uncountedTail));
        packet.Put(0, static_cast<uint8_t>(counted & 0xFF));
        packet.Put(1, static_cast<uint8_t>(counted >> 8));
        packet.ReCalculateCrc();
    }
    auto bytes = packet.Packet().Bytes();
    return Bytes(bytes.begin(), bytes.end());
}

Bytes AckFrame(uint8_t deviceCommand, uint8_t sequence)
{
    TzSSPSendPacket packet;
    packet.MakeAck(deviceCommand, sequence);
    auto bytes = packet.Packet().Bytes();
    return Bytes(bytes.begin(), bytes.end());
}

Bytes NakFrame(uint8_t deviceCommand, uint8_t sequence)
{
    TzSSPSendPacket packet;
    packet.MakeNak(deviceCommand, sequence);
    auto bytes = packet.Packet().Bytes();
    return Bytes(bytes.begin(), bytes.end());
}

Bytes LengthPrefixed(std::span<const uint8_t> bytes)
{
    Bytes out;
    // The value 255 is the long-form marker, so from 255 bytes on the length is written as 255
    // followed by the size minus 255; for example, 300 bytes give 255, 45.
    if (bytes.size() < 255) {
        out.push_back(static_cast<uint8_t>(bytes.size()));
    } else {
        out.push_back(255);
        out.push_back(static_cast<uint8_t>(bytes.size() - 255));
    }
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

} // namespace krt::sim
