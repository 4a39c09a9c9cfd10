// The UI's one pipeline: RmlUi's vertices in pixels, one texture times the
// vertex colour. The four groups of `transform` are the matrix's columns, as
// RmlUi stores its matrices, which HLSL's default column-major packing reads
// as they are.
struct Input {
  float4x4 transform;
  float2 translation;
};
[[vk::push_constant]] ConstantBuffer<Input> gInput;
[[vk::binding(1, 0)]] SamplerState gSampler : register(s1, space0);
[[vk::binding(2, 1)]] Texture2D<float4> gTexture : register(t2, space1);

struct VertexIn {
  [[vk::location(0)]] float2 position : POSITION;
  [[vk::location(1)]] float4 color : COLOR;
  [[vk::location(2)]] float2 texcoord : TEXCOORD;
};

struct VertexOut {
  float4 position : SV_Position;
  [[vk::location(0)]] float4 color : COLOR;
  [[vk::location(1)]] float2 texcoord : TEXCOORD;
};

VertexOut VSMain(VertexIn input) {
  VertexOut output;
  output.position = mul(gInput.transform, float4(input.position + gInput.translation, 0.0, 1.0));
  output.color = input.color;
  output.texcoord = input.texcoord;
  return output;
}

float4 PSMain([[vk::location(0)]] float4 color : COLOR, [[vk::location(1)]] float2 texcoord : TEXCOORD) : SV_Target {
  return gTexture.Sample(gSampler, texcoord) * color;
}
