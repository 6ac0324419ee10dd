// One SMBus byte-data transfer through i2c-dev: open /dev/i2c-N, I2C_SLAVE to
// the device address, I2C_SMBUS. The kernel's own adapter timeout is the only
// wait; nothing here retries.
#include "i2c_transfer.h"

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include <talvern/system_module.h>

#include "i2c_adapter.h"
#include "i2c_status.h"

namespace talvern::i2c {

namespace {

// Addresses 0x00-0x02 and 0x78-0x7F are reserved on every I2C bus
// (general call, CBUS, 10-bit addressing, ...).
constexpr std::int32_t kFirstAddress = 0x03;
constexpr std::int32_t kLastAddress = 0x77;

// Two threads of one process must not interleave I2C_SLAVE and I2C_SMBUS; the
// trigger manager's global lock orders processes, not every caller.
std::mutex& busMutex() {
    static std::mutex mutex;
    return mutex;
}

class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

}  // namespace

std::int32_t checkArguments(const char* addressInfo, std::int32_t operation,
                            std::int32_t deviceAddress, std::int32_t command,
                            std::int32_t reserved, std::int32_t writeCount,
                            const std::int8_t* writeData, const std::int32_t* readCount,
                            const std::int8_t* readData) {
    const std::int32_t bad = statusOf(Failure::BadArgument);
    if (addressInfo == nullptr) return bad;
    if (deviceAddress < kFirstAddress || deviceAddress > kLastAddress) return bad;
    if (command < 0 || command > 0xFF || reserved != 0) return bad;
    switch (operation) {
        case PXISA_SMBUS_OPERATION_WRITE_BYTE:
            return (writeCount == 1 && writeData != nullptr) ? 0 : bad;
        case PXISA_SMBUS_OPERATION_READ_BYTE:
            return (writeCount == 0 && readCount != nullptr && *readCount >= 1 &&
                    readData != nullptr)
                       ? 0
                       : bad;
        default:
            return bad;
    }
}

std::int32_t smbusOperation(const char* addressInfo, std::int32_t operation,
                            std::int32_t deviceAddress, std::int32_t command,
                            std::int32_t reserved, std::int32_t writeCount,
                            const std::int8_t* writeData, std::int32_t* readCount,
                            std::int8_t* readData) {
    if (const std::int32_t s = checkArguments(addressInfo, operation, deviceAddress, command,
                                              reserved, writeCount, writeData, readCount, readData);
        s != 0) {
        return s;
    }
    const AdapterLookup adapter = findAdapter(addressInfo);
    if (!adapter.number) return statusOf(Failure::AdapterNotFound);

    std::lock_guard<std::mutex> hold(busMutex());
    Descriptor fd(::open(deviceNodePath(*adapter.number).c_str(), O_RDWR | O_CLOEXEC));
    if (fd.get() < 0) return statusOf(Failure::CannotOpen, errno);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return statusOf(Failure::CannotOpen, errno);
    // Only the adapter's character device: an ioctl on anything else at that
    // path could do something else entirely.
    if (!S_ISCHR(st.st_mode)) return statusOf(Failure::CannotOpen, ENODEV);

    // I2C_SLAVE, never I2C_SLAVE_FORCE: a device that a kernel driver has bound
    // belongs to that driver.
    if (::ioctl(fd.get(), I2C_SLAVE, static_cast<unsigned long>(deviceAddress)) < 0) {
        return errno == EBUSY ? statusOf(Failure::DeviceBusy, EBUSY) : statusOf(Failure::BusError, errno);
    }

    i2c_smbus_data data{};
    i2c_smbus_ioctl_data args{};
    args.command = static_cast<std::uint8_t>(command);
    args.size = I2C_SMBUS_BYTE_DATA;
    args.data = &data;
    if (operation == PXISA_SMBUS_OPERATION_WRITE_BYTE) {
        args.read_write = I2C_SMBUS_WRITE;
        data.byte = static_cast<std::uint8_t>(*writeData);
    } else {
        args.read_write = I2C_SMBUS_READ;
    }
    if (::ioctl(fd.get(), I2C_SMBUS, &args) < 0) return statusOf(Failure::BusError, errno);
    if (operation == PXISA_SMBUS_OPERATION_READ_BYTE) {
        *readData = static_cast<std::int8_t>(data.byte);
        *readCount = 1;
    }
    return 0;
}

std::string statusText(std::int32_t status) {
    if (status == 0) return "done";
    const std::int32_t kind = status / 1000;
    const int error = status % 1000;
    std::string text;
    switch (kind) {
        case static_cast<std::int32_t>(Failure::BadArgument): text = "bad argument (refused before the bus)"; break;
        case static_cast<std::int32_t>(Failure::AdapterNotFound): text = "adapter not found"; break;
        case static_cast<std::int32_t>(Failure::CannotOpen): text = "cannot open the adapter's device node"; break;
        case static_cast<std::int32_t>(Failure::DeviceBusy): text = "device busy (claimed by a kernel driver)"; break;
        case static_cast<std::int32_t>(Failure::BusError): text = "no acknowledge or bus error"; break;
        default: return "unknown status " + std::to_string(status);
    }
    if (error > 0 && status > 0) {
        text += ": errno " + std::to_string(error) + " (" + std::strerror(error) + ")";
    }
    return text;
}

}  // namespace talvern::i2c
