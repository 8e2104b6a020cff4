// Sources of the image-file family are added here.
