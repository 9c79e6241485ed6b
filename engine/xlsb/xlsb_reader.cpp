#include "engine/xlsb/xlsb_reader.h"

namespace oq::xlsb {

std::unique_ptr<Workbook> openXlsb(const std::string& path, const xlsx::XlsxOptions& options) {
  return xlsx::openXlsx(path, options);
}

}  // namespace oq::xlsb
