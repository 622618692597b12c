// Sample client of the 3D graphics library. It shows the library's modelling
// and rendering calls: two cubes built vertex by vertex and face by face,
// turned and placed with matrices, and a sphere from the shape builder (a
// primitive solid in a clump block, placed by the current transformation
// and coloured by the current material), each drawn into a camera's raster
// with a z pass of its own (QD_HINT_EDITABLE), lit by the library's lights,
// by rendering the default scene between QdBeginCameraUpdate and
// QdEndCameraUpdate. A third cube wears a texture: a checker image the
// sample writes as a BMP file, found on the shape path by its base name and
// read into the texture dictionary, with texture coordinates from the
// library's cubic mapping.
// What is the stand-in software device's own rather than the library's: the
// device "QDDLRecord" opened with its parameter "depth=32", and saving the
// camera's raster as a BMP file through QdDeviceControl(QDDL_CONTROL_SAVE_BMP)
// (qddlcontrol.h).
//   qdscene OUTPUT_DIR
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "qddevice.h"
#include "qddlcontrol.h"
#include "qdlib.h"

namespace {

constexpr int kWidth = 320, kHeight = 240;

struct Colour {
    float r, g, b;
};

// The cube's corners and faces (1-based, counter-clockwise seen from outside).
constexpr float kCorners[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                                  {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
constexpr int kFaces[6][4] = {{1, 4, 3, 2}, {5, 6, 7, 8}, {1, 2, 6, 5}, {4, 8, 7, 3}, {1, 5, 8, 4}, {2, 3, 7, 6}};

QdMatrix* rotation(float x, float y, float z, float degrees)
{
    QdMatrix* m = QdCreateMatrix();
    QdRotateMatrix(m, x, y, z, degrees, QD_COMBINE_REPLACE);
    return m;
}

// A face reflects its colour: a little of it as ambient, most as diffuse.
void paintFace(QdPolygonRecord* face, Colour c)
{
    QdSetPolygonColor(face, c.r, c.g, c.b);
    QdSetPolygonAmbientRGB(face, c.r * 0.25f, c.g * 0.25f, c.b * 0.25f);
    QdSetPolygonDiffuseRGB(face, c.r * 0.8f, c.g * 0.8f, c.b * 0.8f);
    QdSetPolygonSpecularRGB(face, 0.3f, 0.3f, 0.3f);
}

QdClump* cube(float size, Colour colour, float yDegrees, float xDegrees, float x, float y, float z)
{
    QdClump* c = QdCreateClump(8, 6);
    if (!c)
        return nullptr;
    for (const auto& corner : kCorners)
        QdAddVertexToClump(c, corner[0] * size, corner[1] * size, corner[2] * size);
    for (int f = 0; f < 6; ++f) {
        int indices[4] = {kFaces[f][0], kFaces[f][1], kFaces[f][2], kFaces[f][3]};
        QdPolygonRecord* face = QdAddPolygonToClump(c, 4, indices);
        if (!face)
            return nullptr;
        paintFace(face, colour);
    }
    // Editable alone: the cube is drawn with a z pass of its own.
    c->hints = QD_HINT_EDITABLE;
    QdMatrix* spin = rotation(0, 1, 0, yDegrees);
    QdTransformClump(c, spin, QD_COMBINE_REPLACE);
    QdDestroyMatrix(spin);
    QdMatrix* tilt = rotation(1, 0, 0, xDegrees);
    QdTransformClump(c, tilt, QD_COMBINE_POSTCONCAT);
    QdDestroyMatrix(tilt);
    QdMatrix* place = QdCreateMatrix();
    QdTranslateMatrix(place, x, y, z, QD_COMBINE_REPLACE);
    QdTransformClump(c, place, QD_COMBINE_POSTCONCAT);
    QdDestroyMatrix(place);
    return c;
}

// A sphere built with the modelling calls: its vertices are placed by the
// CTM as they are made, and its faces take the current material.
QdClump* sphere(float radius, Colour colour, float x, float y, float z)
{
    if (!QdClumpBegin())
        return nullptr;
    QdTranslateCTM(x, y, z);
    QdSetSurfaceColor(colour.r, colour.g, colour.b);
    QdSetSurfaceAmbientRGB(colour.r * 0.25f, colour.g * 0.25f, colour.b * 0.25f);
    QdSetSurfaceDiffuseRGB(colour.r * 0.8f, colour.g * 0.8f, colour.b * 0.8f);
    QdSetSurfaceSpecular(0.3f);
    QdSphere(radius, 4);
    QdSetHints(QD_HINT_EDITABLE);
    return QdClumpEnd(nullptr);
}

// A checker of 8 x 8 squares, written as a 64 x 64 24-bit BMP file.
bool writeChecker(const std::string& name)
{
    constexpr int side = 64, rowBytes = side * 3;
    std::FILE* f = std::fopen(name.c_str(), "wb");
    if (!f)
        return false;
    auto put16 = [f](unsigned v) { std::fputc(v & 0xFF, f), std::fputc(v >> 8 & 0xFF, f); };
    auto put32 = [&](unsigned v) { put16(v & 0xFFFF), put16(v >> 16); };
    std::fputs("BM", f);
    put32(54 + rowBytes * side), put32(0), put32(54);
    put32(40), put32(side), put32(side), put16(1), put16(24), put32(0), put32(rowBytes * side);
    put32(2835), put32(2835), put32(0), put32(0);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const bool light = ((x / 8) + (y / 8)) % 2 == 0;
            const unsigned char bgr[3] = {static_cast<unsigned char>(light ? 40 : 160),
                                          static_cast<unsigned char>(light ? 220 : 60),
                                          static_cast<unsigned char>(light ? 250 : 120)};
            std::fwrite(bgr, 1, 3, f);
        }
    return std::fclose(f) == 0;
}

QdPolygonRecord* QDAPI wearTexture(QdPolygonRecord* face, void* texture)
{
    return QdSetPolygonTexture(face, static_cast<QdTexture*>(texture));
}

// The cube with the checker texture on every face.
QdClump* texturedCube(const std::string& folder)
{
    if (!writeChecker(folder + "checker.bmp"))
        return nullptr;
    QdSetShapePath(folder.empty() ? "." : folder.substr(0, folder.size() - 1).c_str(), QD_SHAPEPATH_PREPEND);
    QdTexture* checker = QdGetNamedTexture("checker");
    QdClump* c = checker ? cube(0.5f, {1.0f, 1.0f, 1.0f}, 20, 40, -0.2f, -1.3f, -5.0f) : nullptr;
    if (!c)
        return nullptr;
    QdForAllPolygonsInClumpPointer(c, wearTexture, checker);
    QdCubicTexturizeClump(c);
    return c;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string out = argc > 1 ? std::string(argv[1]) + "\\" : std::string();
    const std::string picture = out + "qdscene.bmp";
    if (!QdInitialize(nullptr)) {
        std::fprintf(stderr, "qdscene: the library did not start (error %d)\n", QdGetError());
        return 1;
    }
    QdDevice* device = QdOpenDisplayDevice("QDDLRecord", "depth=32");
    QdCamera* camera = device ? QdCreateCamera(kWidth, kHeight, nullptr) : nullptr;
    if (!camera) {
        std::fprintf(stderr, "qdscene: no software display device (error %d)\n", QdGetError());
        QdRelease();
        return 1;
    }
    QdSetCameraViewport(camera, 0, 0, kWidth, kHeight);
    QdSetCameraViewwindow(camera, 0.6f, 0.45f);
    QdSetCameraBackColor(camera, 0.08f, 0.1f, 0.2f);

    QdClump* objects[] = {
        cube(0.8f, {0.9f, 0.2f, 0.15f}, 30, 20, -1.9f, -0.2f, -6.5f),
        cube(0.9f, {0.2f, 0.75f, 0.3f}, -25, 35, 0.3f, 0.4f, -8.0f),
        sphere(0.75f, {0.25f, 0.4f, 0.95f}, 1.9f, -0.6f, -5.5f),
        texturedCube(out),
    };

    // A white key light from the upper left and a warm point light in front.
    QdLight* key = QdCreateLight(QD_LIGHT_DIRECTIONAL, 0.4f, -0.6f, -0.7f, 0.9f);
    QdLight* fill = QdCreateLight(QD_LIGHT_POINT, 1.5f, 1.0f, -2.0f, 1.0f);
    QdSetLightColor(fill, 0.6f, 0.45f, 0.3f);
    QdSetLightRadius(fill, 4.0f);

    QdBeginCameraUpdate(camera, nullptr);
    QdClearCameraViewport(camera);
    int drawn = 0;
    for (QdClump* c : objects)
        drawn += c != nullptr;
    if (QdRenderScene(QdDefaultScene()) != QdDefaultScene())
        drawn = 0;
    QdEndCameraUpdate(camera);

    const bool saved = QdDeviceControl(QDDL_CONTROL_SAVE_BMP, reinterpret_cast<intptr_t>(QdGetCameraRaster(camera)),
                                       reinterpret_cast<intptr_t>(picture.c_str()), 0) == 1;
    std::printf("%d objects drawn (three cubes, one textured, and a sphere); %s %s\n", drawn,
                saved ? "picture saved as" : "could not save", picture.c_str());
    for (QdClump* c : objects)
        if (c)
            QdDestroyClump(c);
    QdDestroyLight(key);
    QdDestroyLight(fill);
    QdDestroyCamera(camera);
    QdCloseDisplayDevice(device);
    QdRelease();
    return drawn == 4 && saved ? 0 : 1;
}
