/* What FreeType itself answers for a face, in the lines the font test's image
 * program prints through the font plug-in: face fields, character maps, for
 * each character its glyph index, slot metrics and the glyph outline drawn
 * into an 8-bit and a 1-bit bitmap of the given size, and kerning pairs.
 *
 *   ft2_oracle FONT PIXELS WIDTH HEIGHT CODE... -- LEFT RIGHT ...
 */
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void hex(const unsigned char* bytes, size_t n) {
  for (size_t i = 0; i < n; i++) printf("%02x", bytes[i]);
}

static void render(FT_Library library, FT_Face face, int width, int height, int depth) {
  int pitch = depth == 1 ? 4 * ((width + 31) / 32) : 4 * ((width + 3) / 4);
  unsigned char* buffer = calloc((size_t)(pitch * height), 1);
  FT_Bitmap bitmap;
  memset(&bitmap, 0, sizeof bitmap);
  bitmap.rows = (unsigned)height;
  bitmap.width = (unsigned)width;
  bitmap.pitch = pitch;
  bitmap.buffer = buffer;
  bitmap.num_grays = depth == 1 ? 1 : 256;
  bitmap.pixel_mode = depth == 1 ? FT_PIXEL_MODE_MONO : FT_PIXEL_MODE_GRAY;
  int error = FT_Outline_Get_Bitmap(library, &face->glyph->outline, &bitmap);
  printf("render%d %d ", depth, error);
  hex(buffer, (size_t)(pitch * height));
  printf("\n");
  free(buffer);
}

int main(int argc, char** argv) {
  FT_Library library;
  FT_Face face;
  if (argc < 5 || FT_Init_FreeType(&library) || FT_New_Face(library, argv[1], 0, &face)) return 2;
  int pixels = atoi(argv[2]), width = atoi(argv[3]), height = atoi(argv[4]);
  printf("face %ld %ld %s %s %d %d\n", face->num_glyphs, face->face_flags, face->family_name ? face->family_name : "nil",
         face->style_name ? face->style_name : "nil", face->num_charmaps, face->num_fixed_sizes);
  if (face->face_flags & FT_FACE_FLAG_SCALABLE)
    printf("scalable %d %d %d %d %d\n", face->units_per_EM, face->ascender, face->descender, face->height,
           face->max_advance_width);
  printf("charmaps");
  for (int i = 0; i < face->num_charmaps; i++) {
    unsigned e = face->charmaps[i]->encoding;
    printf(" %c%c%c%c", e >> 24, (e >> 16) & 255, (e >> 8) & 255, e & 255);
  }
  printf("\n");
  TT_OS2* os2 = FT_Get_Sfnt_Table(face, FT_SFNT_OS2);
  if (os2) printf("os2 %d %d %d\n", os2->version, os2->xAvgCharWidth, os2->usWeightClass);
  else printf("os2 none\n");
  printf("kerning %d\n", FT_HAS_KERNING(face) ? 64 : 0);
  /* A bitmap font has its strikes only: its first one. */
  if (!(face->face_flags & FT_FACE_FLAG_SCALABLE) && face->num_fixed_sizes > 0) pixels = face->available_sizes[0].height;
  if (FT_Set_Pixel_Sizes(face, 0, (FT_UInt)pixels)) return 3;
  int i = 5;
  for (; i < argc && strcmp(argv[i], "--") != 0; i++) {
    unsigned long code = strtoul(argv[i], NULL, 10);
    FT_UInt index = FT_Get_Char_Index(face, code);
    int error = FT_Load_Char(face, code, FT_LOAD_NO_BITMAP);
    FT_GlyphSlot g = face->glyph;
    printf("char %lu %u %d %ld %ld %d %d %ld %ld %ld %ld %ld\n", code, index, error, g->advance.x, g->linearHoriAdvance,
           g->bitmap_left, g->bitmap_top, g->metrics.width, g->metrics.height, g->metrics.horiBearingX,
           g->metrics.horiBearingY, g->metrics.horiAdvance);
    printf("outline %d %d\n", g->outline.n_contours, g->outline.n_points);
    render(library, face, width, height, 8);
    render(library, face, width, height, 1);
  }
  for (i++; i + 1 < argc; i += 2) {
    FT_UInt left = FT_Get_Char_Index(face, strtoul(argv[i], NULL, 10));
    FT_UInt right = FT_Get_Char_Index(face, strtoul(argv[i + 1], NULL, 10));
    FT_Vector k = {0, 0};
    FT_Get_Kerning(face, left, right, FT_KERNING_UNSCALED, &k);
    printf("pair %s %s %ld %ld\n", argv[i], argv[i + 1], k.x, k.y);
  }
  FT_Done_Face(face);
  FT_Done_FreeType(library);
  return 0;
}
