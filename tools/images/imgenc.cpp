// imgenc: turns real images into the server's re-encoded bodies, for tests and
// the stand-in accelerator server.
//   imgenc jpeg [--kind K] [--adobe CODE] IN.jpg OUT.body
//       reads the quantised coefficients with libjpeg (no pixels are decoded);
//       K is the table kind (0-3, default 0; 3 needs the standard tables);
//       --adobe CODE asks for the Adobe segment with that colour code.
//   imgenc gif IN.gif OUT.body
//       reads every frame with giflib; each frame's colour count is the smallest
//       the pixel models carry, and frames that need more than 64 are refused.
// Exit code 0 on success, 1 when the image cannot be carried, 2 on usage errors.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gif_lib.h>
// libjpeg's header needs stdio first.
#include <jpeglib.h>

#include "tools/images/GifBodyEncoder.h"
#include "tools/images/JpegBodyEncoder.h"

namespace {

// Natural (row by row) index of each zigzag position: kZigzag[2] is 8, so the third coefficient in
// zigzag order is the first one of the block's second row.
const uint8_t kZigzag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

// Luminance table first, then chrominance, in natural order like libjpeg's quantval, so the copied
// tables can be compared with memcmp directly.
const uint8_t kStandardQuant[2][64] = {
    {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
     14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
     18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
     49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99},
    {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
     24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
     99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
     99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99},
};

int Refuse(const std::string& why) {
    std::fprintf(stderr, "imgenc: %s\n", why.c_str());
    return 1;
}

// fclose stands first in the return expression so that the file is closed even after a short
// write. It also flushes the buffer, so a full disk may only show up there.
bool WriteFile(const char* path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// Releases libjpeg's state and the file on every way out.
struct JpegReader {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    FILE* file = nullptr;
    ~JpegReader() {
        jpeg_destroy_decompress(&cinfo);
        if (file) std::fclose(file);
    }
};

// Copies the quantised coefficients into a CoefficientImage without dequantising them, so the body
// carries exactly the values of the source file. Whatever the format cannot hold is refused before
// any output is written.
int EncodeJpeg(const char* in, const char* out, int kind, int adobeCode) {
    FILE* f = std::fopen(in, "rb");
    if (!f) return Refuse(std::string("cannot open ") + in);
    // Constructed only once the file is open: the destructor destroys cinfo, so no return may come
    // between this line and jpeg_create_decompress.
    JpegReader reader;
    reader.file = f;
    jpeg_decompress_struct& cinfo = reader.cinfo;
    // The standard handler prints a fatal libjpeg error and exits the process with a failure
    // status, so the libjpeg calls below don't return after one.
    cinfo.err = jpeg_std_error(&reader.err);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, f);
    jpeg_save_markers(&cinfo, JPEG_APP0 + 14, 0xFFFF);
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) return Refuse("not a JPEG file");
    // Reads all scans, progressive ones included. The components' quant_table pointers are filled
    // in along the way, so the table checks have to come after this call.
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&cinfo);

    CoefficientImage im;
    im.width = cinfo.image_width;
    im.height = cinfo.image_height;
    im.components = static_cast<uint8_t>(cinfo.num_components);
    im.tableKind = static_cast<uint8_t>(kind);
    // A code from the command line (0 or more) wins over the file's own Adobe marker. Otherwise
    // the marker's transform is mapped: 1 becomes 3, 2 becomes 5 and anything else 0.
    if (adobeCode >= 0) {
        im.adobe = 1;
        im.colourCode = static_cast<uint16_t>(adobeCode);
    } else if (cinfo.saw_Adobe_marker) {
        im.adobe = 1;
        im.colourCode = cinfo.Adobe_transform == 1 ? 3 : cinfo.Adobe_transform == 2 ? 5 : 0;
    }
    // Must precede the loops below, since h, v and blocks have room for three components only.
    if (im.components != 1 && im.components != 3) return Refuse("only greyscale and three-component JPEGs");
    if (cinfo.data_precision != 8) return Refuse("only 8-bit JPEGs");
    // CoefficientImage has two tables, so components 1 and 2 have to share the second. The copy
    // loop takes it from component 1.
    if (im.components == 3 && std::memcmp(cinfo.comp_info[1].quant_table->quantval,
                                          cinfo.comp_info[2].quant_table->quantval, sizeof(UINT16) * 64) != 0)
        return Refuse("the two chroma components use different quantisation tables");
    for (int c = 0; c < im.components; ++c) {
        im.h[c] = static_cast<uint32_t>(cinfo.comp_info[c].h_samp_factor);
        im.v[c] = static_cast<uint32_t>(cinfo.comp_info[c].v_samp_factor);
    }
    for (int t = 0; t < (im.components == 3 ? 2 : 1); ++t) {
        const JQUANT_TBL* q = cinfo.comp_info[t].quant_table;
        for (int i = 0; i < 64; ++i) {
            // Tables with 16-bit entries can exceed a byte; 256 would become 0 in the cast.
            if (q->quantval[i] > 255) return Refuse("quantisation entries above 255");
            im.quant[t][i] = static_cast<uint8_t>(q->quantval[i]);
        }
        // The encoder ignores the quant tables for kind 3, so an image with other tables would
        // lose them without notice.
        if (kind == 3 && std::memcmp(im.quant[t], kStandardQuant[t], 64) != 0)
            return Refuse("table kind 3 needs the standard quantisation tables");
    }
    // Needs the dimensions, component count and sampling factors set above, from which the block
    // counts follow.
    im.Allocate();
    for (int c = 0; c < im.components; ++c) {
        jpeg_component_info* ci = &cinfo.comp_info[c];
        // libjpeg counts the blocks that cover the image, without the padding that fills up the
        // last MCU. At width 17 with factors 2 and 1, that is 3 blocks for the first component and
        // 2 for the other. Equal counts also keep the copy below inside the allocated array.
        if (ci->width_in_blocks != im.BlocksWide(c) || ci->height_in_blocks != im.BlocksHigh(c))
            return Refuse("unexpected block geometry");
        for (JDIMENSION row = 0; row < ci->height_in_blocks; ++row) {
            JBLOCKARRAY blocks = (*cinfo.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&cinfo), arrays[c],
                                                                  row, 1, FALSE);
            for (JDIMENSION col = 0; col < ci->width_in_blocks; ++col) {
                int16_t* z = im.Block(c, row, col);
                // libjpeg holds coefficients in natural order with the DC prediction already
                // undone, so only the order changes here.
                for (int k = 0; k < 64; ++k) z[k] = blocks[0][col][kZigzag[k]];
            }
        }
    }
    // Releases the coefficient arrays, so every block must have been copied by now.
    jpeg_finish_decompress(&cinfo);

    std::vector<uint8_t> body;
    std::string error;
    if (!EncodeJpegBody(im, &body, &error)) return Refuse(error);
    if (!WriteFile(out, body)) return Refuse(std::string("cannot write ") + out);
    return 0;
}

int EncodeGif(const char* in, const char* out) {
    int err = 0;
    GifFileType* gif = DGifOpenFileName(in, &err);
    if (!gif) return Refuse(std::string("cannot open GIF ") + in);
    struct Closer {
        GifFileType* gif;
        ~Closer() {
            int e = 0;
            DGifCloseFile(gif, &e);
        }
    } closer{gif};
    // Loads all frames into SavedImages and puts interlaced rows back into display order; the
    // Interlace flag stays set.
    if (DGifSlurp(gif) != GIF_OK) return Refuse("cannot read the GIF");
    GifSourceImage im;
    im.screenWidth = static_cast<uint16_t>(gif->SWidth);
    im.screenHeight = static_cast<uint16_t>(gif->SHeight);
    im.background = static_cast<uint8_t>(gif->SBackGroundColor);
    for (int i = 0; i < gif->ImageCount; ++i) {
        const SavedImage& s = gif->SavedImages[i];
        for (int e = 0; e < s.ExtensionBlockCount; ++e) {
            const ExtensionBlock& b = s.ExtensionBlocks[e];
            // Only the presence of the looping extension counts, on whichever frame it hangs; the
            // repeat count is not read.
            if (b.Function == APPLICATION_EXT_FUNC_CODE && b.ByteCount == 11 && std::memcmp(b.Bytes, "NETSCAPE2.0", 11) == 0)
                im.loop = 1;
        }
        GifSourceFrame f;
        f.width = static_cast<uint16_t>(s.ImageDesc.Width);
        f.height = static_cast<uint16_t>(s.ImageDesc.Height);
        f.left = static_cast<uint16_t>(s.ImageDesc.Left);
        f.top = static_cast<uint16_t>(s.ImageDesc.Top);
        f.interlaced = s.ImageDesc.Interlace;
        GraphicsControlBlock gcb;
        if (DGifSavedExtensionToGCB(gif, i, &gcb) == GIF_OK) {
            // Same layout as the packed byte of a GIF graphics control extension: disposal from
            // bit 2, user input in bit 1, transparency in bit 0. Disposal 2 with a transparent
            // colour gives 2 << 2 | 1 = 9.
            f.flags = static_cast<uint8_t>((gcb.DisposalMode & 7) << 2 | (gcb.UserInputFlag ? 2 : 0) |
                                           (gcb.TransparentColor != NO_TRANSPARENT_COLOR ? 1 : 0));
            f.delay = static_cast<uint16_t>(gcb.DelayTime);
            f.transparent = gcb.TransparentColor != NO_TRANSPARENT_COLOR ? static_cast<uint8_t>(gcb.TransparentColor) : 0;
        }
        const ColorMapObject* map = s.ImageDesc.ColorMap ? s.ImageDesc.ColorMap : gif->SColorMap;
        if (!map) return Refuse("a frame without a colour table");
        uint32_t needed = 1;
        const size_t count = size_t(f.width) * f.height;
        f.pixels.assign(s.RasterBits, s.RasterBits + count);
        // The highest index counts, not the number of distinct colours: pixels using only 0 and 5
        // need 6 entries.
        for (uint8_t p : f.pixels) needed = p + 1u > needed ? p + 1u : needed;
        // The carried count may depend on the frame's width as well; 0 means that no pixel model
        // fits.
        f.colours = static_cast<uint16_t>(GifCarriedColourCount(needed, f.width));
        if (f.colours == 0) return Refuse("frame " + std::to_string(i) + " uses " + std::to_string(needed) + " colours");
        // The palette gets exactly three bytes per carried colour. Entries past the end of the
        // GIF's own table are filled with black.
        for (uint32_t c = 0; c < f.colours; ++c) {
            const GifColorType col = c < static_cast<uint32_t>(map->ColorCount) ? map->Colors[c] : GifColorType{0, 0, 0};
            f.palette.push_back(col.Red);
            f.palette.push_back(col.Green);
            f.palette.push_back(col.Blue);
        }
        im.frames.push_back(std::move(f));
    }
    std::vector<uint8_t> body;
    std::string error;
    if (!EncodeGifBody(im, &body, &error)) return Refuse(error);
    if (!WriteFile(out, body)) return Refuse(std::string("cannot write ") + out);
    return 0;
}

int Usage() {
    std::fprintf(stderr, "usage: imgenc jpeg [--kind K] [--adobe CODE] IN.jpg OUT.body\n"
                         "       imgenc gif IN.gif OUT.body\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    const std::string mode = argv[1];
    std::vector<const char*> files;
    // -1 stands for "no --adobe given", which leaves the choice to the file's marker.
    int kind = 0, adobe = -1;
    for (int i = 2; i < argc; ++i) {
        // An option without its value falls through to the file names, so "jpeg a b --kind" counts
        // three files and ends in the usage text.
        if (!std::strcmp(argv[i], "--kind") && i + 1 < argc) kind = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--adobe") && i + 1 < argc) adobe = std::atoi(argv[++i]);
        else files.push_back(argv[i]);
    }
    if (files.size() != 2) return Usage();
    if (mode == "jpeg") return EncodeJpeg(files[0], files[1], kind, adobe);
    if (mode == "gif") return EncodeGif(files[0], files[1]);
    return Usage();
}
